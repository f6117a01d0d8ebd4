#pragma once
// Random identities for gadgets and their parts.

#include <string>

namespace gadgets {

// A random version-4 UUID from the system's cryptographic random source, in
// its 36-character form with lower-case hexadecimal digits
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid();

}  // namespace gadgets
