#pragma once
// Small sensitive values kept outside the app's files. One shared object
// lives in the Ctx and may be called from any thread at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qf/common.hpp"

namespace qf {

class Secrets {
public:
    virtual ~Secrets() = default;

    // The kept value, none when the key holds nothing, or a failure text.
    virtual Result<std::optional<std::vector<std::uint8_t>>> get_secret(const std::string& key) = 0;
    virtual Result<void> set_secret(const std::string& key, const std::vector<std::uint8_t>& value) = 0;
    // Succeeds also when nothing was kept.
    virtual Result<void> delete_secret(const std::string& key) = 0;
};

}  // namespace qf
