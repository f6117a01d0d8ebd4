#pragma once
// Random identities: gadgets and their parts, the updater's swap go-ahead.

#include <string>

namespace qf {

// A random version-4 UUID from the system's cryptographic random source, in
// its 36-character form with lower-case hexadecimal digits
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid();

}  // namespace qf
