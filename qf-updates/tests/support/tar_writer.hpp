#pragma once
// Tar archives and gzip streams made in memory, so a test can hand the
// reader exactly the members it means, hostile ones included.

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace qf::test {

// One ustar member: its header and its bytes padded to whole blocks.
inline std::string tar_member(const std::string& name, char type, const std::string& content = "",
                              const std::string& link = "", unsigned mode = 0644) {
    char h[512] = {};
    std::strncpy(h, name.c_str(), 100);
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0u);
    std::snprintf(h + 116, 8, "%07o", 0u);
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(content.size()));
    std::snprintf(h + 136, 12, "%011lo", 0ul);
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::strncpy(h + 157, link.c_str(), 100);
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    std::string out(h, sizeof h);
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
    return out;
}

inline std::string tar_end() { return std::string(1024, '\0'); }

inline std::string gzip(const std::string& bytes) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("no deflate");
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace qf::test
