#include "table_resolver.h"

#include <strings.h>

namespace rail::test {

namespace {

// The addresses of `numeric` (an address, never a name) at `service`, or nullptr when it does
// not fit the family that `hints` asks for. Made by getaddrinfo itself, so that the link frees
// the list as it frees any other.
addrinfo* numeric_entry(const char* numeric, const char* service, const addrinfo* hints) {
    addrinfo numeric_hints = hints != nullptr ? *hints : addrinfo{};
    numeric_hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* entry = nullptr;
    if (getaddrinfo(numeric, service, &numeric_hints, &entry) != 0)
        return nullptr;
    return entry;
}

} // namespace

int table_resolver(const char* host, const char* service, const addrinfo* hints,
                   addrinfo** result) {
    *result = nullptr;
    if (strcasecmp(host, "name-server-down") == 0)
        return EAI_AGAIN;
    if (strcasecmp(host, "kz-server") != 0)
        return EAI_NONAME;
    addrinfo** tail = result;
    for (const char* numeric : {"127.0.0.1", "::1"}) {
        *tail = numeric_entry(numeric, service, hints);
        while (*tail != nullptr)
            tail = &(*tail)->ai_next;
    }
    return *result != nullptr ? 0 : EAI_NONAME;
}

TableNames::TableNames() : previous_(detail::use_resolver(table_resolver)) {}

TableNames::~TableNames() {
    detail::use_resolver(previous_);
}

} // namespace rail::test
