#pragma once

#include <string>

// Why the tests cannot have an X server (they skip then); empty when they have one.
const std::string& why_no_x_server();
