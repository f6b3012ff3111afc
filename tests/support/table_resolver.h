#pragma once

#include "host_lookup.h"

#include <netdb.h>

namespace rail::test {

// A resolver that answers from a fixed table of its own and never asks a name server, so that
// tests of the link's handling of names do not depend on the machine's network:
//   "kz-server" (in any case): 127.0.0.1 and ::1, a server on this machine reached by name;
//   "name-server-down": EAI_AGAIN, as when the name server cannot be reached;
//   every other name: EAI_NONAME, not found.
int table_resolver(const char* host, const char* service, const addrinfo* hints, addrinfo** result);

// While it lives, the link looks names up with table_resolver, its own opens included; the
// resolver before comes back after.
class TableNames {
  public:
    TableNames();
    ~TableNames();
    TableNames(const TableNames&) = delete;
    TableNames& operator=(const TableNames&) = delete;

  private:
    detail::Resolver previous_;
};

} // namespace rail::test
