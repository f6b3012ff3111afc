#pragma once

#include <QString>

#include <iostream>
#include <string>
#include <string_view>

// A failure that no control of the window shows, on standard error.
inline void report(const std::string& text) {
    std::cerr << "railpanel: " << text << std::endl;
}

inline QString from_std(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
