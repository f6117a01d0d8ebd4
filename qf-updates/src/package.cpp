/*
 * Reads, checks and installs signed update packages: an outer tar holding manifest.json,
 * manifest.sig and payload.tgz, the last a gzipped tar of the new program folder. Bytes are pulled
 * through stacked ByteSource layers, from file range to gunzip to tar member, so a payload is
 * handled in buffers and not held whole in memory. Checking runs from the outer tar to the
 * manifest's signature and then to the payload's SHA-512. Installation goes on only with a Valid
 * result from the expected key, unpacks into a staging folder, renames that to the version's name
 * and, last of all, swings the "current" link over.
 */
#include "qf/updates/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

#include "qf/files.hpp"
#include "qf/json_text.hpp"
#include "qf/updates/update_net.hpp"
#include "qf/updates/version_feed.hpp"
#include "qf/uuid.hpp"

namespace qf::updates {

namespace {

// Tar stores headers and content in units of this size; content is padded up to the next multiple.
constexpr std::size_t k_block = 512;
// This limit and the next are compared with a member's stated size before memory is set aside for
// it, and they also cap the running version's own kept manifest and signature.
constexpr std::size_t k_max_manifest_bytes = 65536;
constexpr std::size_t k_max_signature_bytes = 1024;

std::string os_text(int error) { return std::system_category().message(error); }

std::string to_hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += k_hex[bytes[i] >> 4];
        out += k_hex[bytes[i] & 15];
    }
    return out;
}

// Takes upper and lower case digits. An odd length or a foreign character gives nullopt, while
// empty text gives an empty string. "4a" has hi 4 and lo 10, so it becomes the one byte 74.
std::optional<std::string> from_hex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Reads exactly n bytes unless the source ends first; answers how many.
Result<std::size_t> read_full(ByteSource& source, char* into, std::size_t n) {
    // One read may answer with fewer bytes than asked, as a gunzip step often does, so the loop
    // goes on until n is reached. A read of zero is taken as the end of the source.
    std::size_t got = 0;
    while (got < n) {
        auto r = source.read(into + got, n - got);
        if (!r) return qf::fail(r.error());
        if (*r == 0) break;
        got += *r;
    }
    return got;
}

// A member's bytes, exactly its size, from the archive.
class MemberSource final : public ByteSource {
public:
    MemberSource(ByteSource& archive, std::uint64_t size) : m_archive(archive), m_left(size) {}
    Result<std::size_t> read(char* into, std::size_t n) override {
        // Zero is the answer only at the member's end or for an empty request. That lets callers
        // loop until zero without running into the padding or the next header.
        if (m_left == 0 || n == 0) return std::size_t{0};
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_left));
        auto got = read_full(m_archive, into, want);
        if (!got) return got;
        // The header promised more bytes than the archive has, so this is an error and not an
        // early end; otherwise a cut file would unpack as a shorter one.
        if (*got < want) return qf::fail(std::string("the archive ends inside a member"));
        m_left -= *got;
        return *got;
    }
    std::uint64_t left() const { return m_left; }

private:
    ByteSource& m_archive;
    // Bytes the visitor hasn't taken yet; read_tar skips what is left to reach the next header.
    std::uint64_t m_left;
};

// Parses a tar number: leading spaces, octal digits, then only spaces or zero bytes. "0000644"
// gives 420, a blank field gives 0, and a foreign character gives nullopt.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t n) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < n && field[i] == ' ') ++i;
    bool any = false;
    for (; i < n && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Checked before the multiplication by 8, which would otherwise drop the top three bits
        // unnoticed.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    if (!any) return std::uint64_t{0};
    return value;
}

// A name that fills its whole field has no closing zero byte, so the length must be bounded by the
// field's width.
std::string text_field(const char* field, std::size_t n) { return std::string(field, strnlen(field, n)); }

// Moves forward by reading and discarding, since a ByteSource such as the gunzip layer is consumed
// in order. Ending early is an error here too.
Result<void> skip(ByteSource& archive, std::uint64_t n) {
    char buffer[8192];
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buffer));
        auto got = read_full(archive, buffer, want);
        if (!got) return qf::fail(got.error());
        if (*got < want) return qf::fail(std::string("the archive ends inside a member"));
        n -= want;
    }
    return {};
}

// The name's parts without "." and empty ones; none when it is absolute or
// holds "..".
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    // An empty name is refused, but "./" passes and gives an empty list, which stands for the root
    // itself. "./bin//tool" gives {"bin", "tool"}.
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= name.size()) {
        // find gives npos after the last slash; min turns that into the text's length, so the last
        // part is handled and `at` then lands one past the end, which stops the loop.
        const auto end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Whether a link at `parts` pointing to `target` stays inside the root.
// ".." may only lead the target: it then climbs the link's own folders,
// which are real ones. After a name, a ".." would climb from wherever that
// name leads, and a link there could lead anywhere.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
    // An absolute target would leave the root, and an empty one names nothing.
    if (target.empty() || target.front() == '/') return false;
    // A link's target is resolved from the folder holding the link, so the link's own name is
    // dropped. `parts` must not be empty here; unpack_tar returns early for the root.
    std::vector<std::string> where(parts.begin(), parts.end() - 1);
    bool named = false;
    std::size_t at = 0;
    while (at <= target.size()) {
        const auto end = std::min(target.find('/', at), target.size());
        const std::string_view part = target.substr(at, end - at);
        if (part == "..") {
            // For a link at lib/a, "../bin/x" empties `where` and then adds bin and x, which is
            // allowed. "../../x" finds `where` empty at the second ".." and is refused, and so is
            // "b/../x", because a name came first.
            if (where.empty() || named) return false;
            where.pop_back();
        } else if (!part.empty() && part != ".") {
            where.emplace_back(part);
            named = true;
        }
        at = end + 1;
    }
    return true;
}

// Flushes a file or, with O_DIRECTORY, a folder's list of entries. O_NOFOLLOW makes the open fail
// if the last part of the path is a link.
Result<void> fsync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return qf::fail(qf::fill("{}: {}", path.string(), os_text(errno)));
    const int r = ::fsync(fd);
    // Kept before close, which may set errno itself.
    const int error = errno;
    ::close(fd);
    if (r != 0) return qf::fail(qf::fill("{}: {}", path.string(), os_text(error)));
    return {};
}

}  // namespace

// ---- sources

Result<std::size_t> FileRangeSource::read(char* into, std::size_t n) {
    if (m_left == 0 || n == 0) return std::size_t{0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_left));
    for (;;) {
        // pread leaves the descriptor's own offset alone, so several ranges can be read from one
        // open file, each keeping its place in m_at.
        const ssize_t got = ::pread(m_fd, into, want, static_cast<off_t>(m_at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return qf::fail(os_text(errno));
        // At the file's end `got` is 0 and m_left stays above zero; the caller sees an ordinary
        // end and must judge for itself whether bytes are lacking.
        m_at += static_cast<std::uint64_t>(got);
        m_left -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

Result<std::size_t> MemorySource::read(char* into, std::size_t n) {
    // m_at grows only by what was taken, so it can't pass the size and the subtraction can't wrap.
    // At the end `take` is 0, which callers read as the end.
    const std::size_t take = std::min(n, m_bytes.size() - m_at);
    std::memcpy(into, m_bytes.data() + m_at, take);
    m_at += take;
    return take;
}

// Lives on the heap behind m_state, so its address holds still: zlib keeps a pointer back to the
// z_stream, and next_in points into `input` between reads.
struct GzipSource::State {
    // Zeroed because inflateInit2 looks at the allocator fields, where null picks zlib's own
    // allocator.
    z_stream z{};
    // False when inflateInit2 failed; reads then answer with an error and the destructor leaves
    // out inflateEnd.
    bool ready = false;
    // Set at the end of the gzip stream, which zlib reports only after the trailer's checksum and
    // length have matched. Later reads answer zero.
    bool ended = false;
    char input[65536];
};

GzipSource::GzipSource(ByteSource& inner) : m_inner(inner), m_state(std::make_unique<State>()) {
    // 16 + the window: a gzip wrapper, not a bare zlib stream.
    m_state->ready = inflateInit2(&m_state->z, 16 + MAX_WBITS) == Z_OK;
}

GzipSource::~GzipSource() {
    if (m_state->ready) inflateEnd(&m_state->z);
}

Result<std::size_t> GzipSource::read(char* into, std::size_t n) {
    auto& s = *m_state;
    if (!s.ready) return qf::fail(std::string("the payload can't be unpacked"));
    if (s.ended || n == 0) return std::size_t{0};
    s.z.next_out = reinterpret_cast<Bytef*>(into);
    // avail_out is a narrower type than size_t, so a huge request is capped before the cast.
    // Callers already allow for short reads.
    s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    std::size_t produced = 0;
    // Input may be used up without giving output, for instance while the gzip header is parsed.
    // Returning zero then would look like the end, so the loop runs until there are bytes or the
    // stream has ended.
    while (produced == 0) {
        if (s.z.avail_in == 0) {
            auto got = m_inner.read(s.input, sizeof s.input);
            if (!got) return qf::fail(got.error());
            // The inner source ran out before zlib saw the stream's end. This must be an error, or
            // a truncated payload would pass for a complete one.
            if (*got == 0) return qf::fail(std::string("the payload is cut short"));
            s.z.next_in = reinterpret_cast<Bytef*>(s.input);
            s.z.avail_in = static_cast<uInt>(*got);
        }
        const int r = inflate(&s.z, Z_NO_FLUSH);
        produced = static_cast<std::size_t>(s.z.next_out - reinterpret_cast<Bytef*>(into));
        if (r == Z_STREAM_END) {
            s.ended = true;
            break;
        }
        // Z_BUF_ERROR only means that no progress was possible with the bytes at hand, so the loop
        // fetches more input.
        if (r != Z_OK && r != Z_BUF_ERROR) return qf::fail(std::string("the payload isn't gzip data"));
    }
    return produced;
}

// ---- the tar reader

Result<void> read_tar(ByteSource& archive,
                      const std::function<Result<void>(const TarMember&, ByteSource& content)>& visit) {
    char header[k_block];
    for (;;) {
        // Each pass starts on a header block. Ending exactly here is still an error, because a
        // whole archive closes with a block of zeros.
        auto got = read_full(archive, header, k_block);
        if (!got) return qf::fail(got.error());
        if (*got == 0) return qf::fail(std::string("the archive has no end mark"));
        if (*got < k_block) return qf::fail(std::string("the archive is cut short"));
        bool zero = true;
        for (char c : header)
            if (c != 0) {
                zero = false;
                break;
            }
        // The first block of zeros ends the reading; what follows it isn't looked at.
        if (zero) return {};

        // The checksum is the sum of the header's 512 bytes as unsigned values, with its own eight
        // bytes at 148 to 155 counted as spaces, since they weren't filled in when the sum was
        // made.
        const auto stored_sum = octal_field(header + 148, 8);
        unsigned long sum = 0;
        for (std::size_t i = 0; i < k_block; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        if (!stored_sum || *stored_sum != sum) return qf::fail(std::string("a member's header is damaged"));

        TarMember m;
        const auto size = octal_field(header + 124, 12);
        const auto mode = octal_field(header + 100, 8);
        if (!size || !mode) return qf::fail(std::string("a member's header is damaged"));
        // Twelve octal digits hold at most 36 bits, so rounding the size up to whole blocks
        // further down can't overflow.
        m.size = *size;
        m.mode = static_cast<std::uint32_t>(*mode & 07777);
        // Older archives mark a plain file with a zero byte; turning it into '0' spares the
        // visitors a second case.
        m.type = header[156] == '\0' ? '0' : header[156];
        m.name = text_field(header, 100);
        // Only ustar headers have the prefix field, which holds the leading folders of a name too
        // long for 100 bytes. In other headers those bytes mean something else.
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            const std::string prefix = text_field(header + 345, 155);
            if (!prefix.empty()) m.name = prefix + "/" + m.name;
        }
        m.link = text_field(header + 157, 100);
        // Links and folders carry no bytes, whatever their size field says.
        const std::uint64_t content = (m.type == '0' || m.type == '7') ? m.size : 0;
        MemberSource bytes(archive, content);
        // The visitor may read all, some or none of the content. An error from it stops the walk
        // and is passed on unchanged.
        if (auto r = visit(m, bytes); !r) return r;
        // A member of 700 bytes is padded to 1024. If the visitor read it all, 324 bytes are
        // skipped; if it read nothing, 700 + 324 = 1024 are.
        const std::uint64_t padded = (content + k_block - 1) / k_block * k_block;
        if (auto r = skip(archive, bytes.left() + (padded - content)); !r) return r;
    }
}

// Unpacks below `into`, which must already exist. On an error, what was written so far stays
// there, and clearing it away is the caller's task, as install_package does with its staging
// folder.
Result<void> unpack_tar(ByteSource& archive, const fs::path& into) {
    // The folders made here, parents ahead of their children, so walking the list backwards meets
    // a child before its parent.
    std::vector<fs::path> folders{into};
    auto unpacked = read_tar(archive, [&](const TarMember& m, ByteSource& content) -> Result<void> {
        const auto parts = safe_parts(m.name);
        if (!parts) return qf::fail(qf::fill("the package names a file outside its folder: {}", m.name));
        if (parts->empty()) return {};  // the folder itself
        // Every folder on the way must be a real folder of the package's own.
        fs::path at = into;
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
            at /= (*parts)[i];
            struct stat st {};
            // lstat doesn't follow links, so a link the package planted earlier shows up as a link
            // and not as the folder it leads to. Without this, a later member could be written
            // through it to a place outside `into`.
            if (::lstat(at.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) return qf::fail(qf::fill("the package puts a file inside a link: {}", m.name));
            } else if (::mkdir(at.c_str(), 0755) != 0) {
                return qf::fail(qf::fill("{}: {}", at.string(), os_text(errno)));
            } else {
                // Archives may leave out entries for their folders, so missing ones are made on
                // the way.
                folders.push_back(at);
            }
        }
        const fs::path target = at / parts->back();
        switch (m.type) {
            case '5': {
                struct stat st {};
                // A folder that is already there is fine, since its files may have come first and
                // had it made for them.
                if (::lstat(target.c_str(), &st) == 0) {
                    if (!S_ISDIR(st.st_mode)) return qf::fail(qf::fill("the package names {} twice", m.name));
                    return {};
                }
                if (::mkdir(target.c_str(), 0755) != 0)
                    return qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                folders.push_back(target);
                return {};
            }
            case '0':
            case '7': {
                // Only the owner's execute bit is taken from the archive: 0750 becomes 0755 and
                // 0640 becomes 0644. Set-user-id and similar bits are dropped this way.
                const mode_t mode = (m.mode & 0100) ? 0755 : 0644;
                // O_EXCL means the file must be new, so a second member of the same name can
                // neither overwrite the first nor write through a link standing there.
                const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                if (fd < 0) {
                    if (errno == EEXIST) return qf::fail(qf::fill("the package names {} twice", m.name));
                    return qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                }
                char buffer[65536];
                // Holds the first error, so that every path out of the copying loop still reaches
                // the close below.
                Result<void> written{};
                for (;;) {
                    auto got = content.read(buffer, sizeof buffer);
                    if (!got) {
                        written = qf::fail(got.error());
                        break;
                    }
                    if (*got == 0) break;
                    std::size_t off = 0;
                    // write may take only part of the buffer, so the rest is offered again from
                    // `off`.
                    while (off < *got) {
                        const ssize_t w = ::write(fd, buffer + off, *got - off);
                        if (w < 0 && errno == EINTR) continue;
                        if (w < 0) {
                            written = qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                            break;
                        }
                        off += static_cast<std::size_t>(w);
                    }
                    if (!written) break;
                }
                if (written && ::fsync(fd) != 0) written = qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                // close can report a late write error. It counts only if nothing failed earlier,
                // so the first cause is the one reported.
                if (::close(fd) != 0 && written) written = qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                return written;
            }
            case '2':
                // The link's text is stored as it stands and resolved later by the system, so it
                // is judged before the link is made. Its target need not exist yet.
                if (!link_stays_inside(*parts, m.link))
                    return qf::fail(qf::fill("the package links outside its folder: {} -> {}", m.name, m.link));
                if (::symlink(m.link.c_str(), target.c_str()) != 0) {
                    if (errno == EEXIST) return qf::fail(qf::fill("the package names {} twice", m.name));
                    return qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                }
                return {};
            case '1': {
                // Unlike a symbolic link's target, a hard link's is a name counted from the
                // archive's root, so it goes through the same check as member names.
                const auto to = safe_parts(m.link);
                if (!to || to->empty())
                    return qf::fail(qf::fill("the package links outside its folder: {} -> {}", m.name, m.link));
                const fs::path source = into / join_parts(*to);
                struct stat st {};
                // Only to a plain file the package itself put there.
                if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    return qf::fail(qf::fill("the package links outside its folder: {} -> {}", m.name, m.link));
                // The lstat above looks at the last part only and would follow links in the
                // folders before it. For a/b/c this loop therefore checks a and then a/b, and each
                // must be a real folder.
                for (std::size_t i = 0; i + 1 < to->size(); ++i) {
                    fs::path step = into;
                    for (std::size_t j = 0; j <= i; ++j) step /= (*to)[j];
                    struct stat sst {};
                    if (::lstat(step.c_str(), &sst) != 0 || !S_ISDIR(sst.st_mode))
                        return qf::fail(qf::fill("the package links outside its folder: {} -> {}", m.name, m.link));
                }
                if (::link(source.c_str(), target.c_str()) != 0)
                    return qf::fail(qf::fill("{}: {}", target.string(), os_text(errno)));
                return {};
            }
            case '3':
            case '4':
            case '6':
                return qf::fail(qf::fill("the package holds a device file or pipe: {}", m.name));
            // Extended headers, such as pax or GNU long names, end up here as well, so the payload
            // has to be a tar without them.
            default:
                return qf::fail(qf::fill("the package holds a member of an unknown kind: {}", m.name));
        }
    });
    // The folders are flushed only after the whole archive went through; each file was flushed as
    // it was written.
    if (!unpacked) return unpacked;
    // Deepest first, so each folder's own entry is on disk before its parent's.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (auto r = fsync_path(*it, O_DIRECTORY); !r) return r;
    return {};
}

// ---- the package

Result<PackageParts> read_package_parts(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return qf::fail(os_text(errno));
    if (!S_ISREG(st.st_mode)) return qf::fail(std::string("the package is not a plain file"));
    // The size is fixed at this moment, so bytes added to the file later aren't read.
    FileRangeSource file(fd, 0, static_cast<std::uint64_t>(st.st_size));
    PackageParts parts;
    bool manifest = false;
    std::uint64_t at = 0;  // where the next header starts
    auto read = read_tar(file, [&](const TarMember& m, ByteSource& content) -> Result<void> {
        const std::uint64_t content_at = at + k_block;
        const std::uint64_t bytes = (m.type == '0' || m.type == '7') ? m.size : 0;
        // Repeats the step read_tar makes, because the visitor isn't told its offset; the two must
        // stay in line. With a first member of 700 bytes, content starts at 512 and the next
        // header at 512 + 1024 = 1536.
        at = content_at + (bytes + k_block - 1) / k_block * k_block;
        const auto names = safe_parts(m.name);
        // Tidied so that "./manifest.json" matches as well. A name safe_parts refuses is absolute,
        // empty or has "..", so it can't equal one of the three looked for.
        const std::string name = names ? join_parts(*names) : m.name;
        auto take = [&](std::size_t limit) -> Result<std::string> {
            // Tested before the string is made, so a header claiming a huge size can't cause a
            // huge allocation.
            if (m.size > limit) return qf::fail(qf::fill("the package's {} is too large", name));
            std::string out(static_cast<std::size_t>(m.size), '\0');
            auto got = read_full(content, out.data(), out.size());
            if (!got) return qf::fail(got.error());
            return out;
        };
        // Other members are passed over without error, whatever their type.
        if (name != "manifest.json" && name != "manifest.sig" && name != "payload.tgz") return {};
        if (m.type != '0' && m.type != '7') return qf::fail(qf::fill("the package's {} is not a file", name));
        if (name == "manifest.json") {
            // Two members of one name would leave it open which of them was checked, so duplicates
            // are refused for all three.
            if (manifest) return qf::fail(std::string("the package holds two manifests"));
            auto text = take(k_max_manifest_bytes);
            if (!text) return qf::fail(text.error());
            parts.manifest = std::move(*text);
            manifest = true;
        } else if (name == "manifest.sig") {
            if (parts.signature) return qf::fail(std::string("the package holds two signatures"));
            auto text = take(k_max_signature_bytes);
            if (!text) return qf::fail(text.error());
            parts.signature = std::move(*text);
        } else {
            if (parts.has_payload) return qf::fail(std::string("the package holds two payloads"));
            parts.has_payload = true;
            parts.payload_offset = content_at;
            parts.payload_size = m.size;
        }
        return {};
    });
    if (!read) return qf::fail(read.error());
    if (!manifest) return qf::fail(std::string("the package has no manifest"));
    return parts;
}

// Gives "ed25519:" and the key's SHA-256 as 64 lower case hex digits. install_package compares
// this text exactly, so its form must not change.
std::string key_fingerprint(std::string_view raw_key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(raw_key.data(), raw_key.size(), digest, &n, EVP_sha256(), nullptr);
    return "ed25519:" + to_hex(digest, n);
}

bool verify_ed25519(std::string_view raw_key, std::string_view message, std::string_view signature) {
    // An Ed25519 public key is 32 bytes and a signature 64; other lengths count as not verified.
    if (raw_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(raw_key.data()), raw_key.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the message goes in whole in one
    // call. Only a result of 1 is a match; OpenSSL uses 0 and negative values for failures.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

namespace {

Json signer(std::string status, std::string by) {
    Json out = Json::object();
    out["status"] = std::move(status);
    out["by"] = std::move(by);
    return out;
}

// The manifest names its own signing key as 64 hex digits, which make 32 bytes. A match thus shows
// only that the holder of that key signed it; whether it is the expected key is for
// install_package to decide.
std::optional<std::string> raw_key_of(const Json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    const auto it = manifest.find("key");
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    const std::string hex = it->get<std::string>();
    if (hex.size() != 64) return std::nullopt;
    return from_hex(hex);
}

// A missing key, a value that isn't a string and an object that isn't one all give empty text, so
// callers can't tell these apart.
std::string text_at(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Hashes the range in pieces and gives the digest in base64, the form in which the manifest's
// "sha512" is compared.
Result<std::string> sha512_of_range(int fd, std::uint64_t offset, std::uint64_t size) {
    FileRangeSource range(fd, offset, size);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return qf::fail(std::string("no SHA-512 here"));
    }
    std::vector<char> buffer(65536);
    for (;;) {
        auto got = range.read(buffer.data(), buffer.size());
        if (!got) {
            EVP_MD_CTX_free(ctx);
            return qf::fail(got.error());
        }
        if (*got == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), *got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    EVP_MD_CTX_free(ctx);
    // Base64 turns each 3 bytes, or a last part of them, into 4 characters: 64 digest bytes give 4
    // * 22 = 88.
    std::string encoded(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(n));
    encoded.resize(static_cast<std::size_t>(len));
    return encoded;
}

struct Inspected {
    Json manifest;
    PackageParts parts;
    Json signer;  // {"status", "by"} with the payload checked too
};

// Fails only when the package can't be read or its manifest isn't a JSON object. A bad signature
// or payload is reported through the signer's status, so callers have to look at that too.
Result<Inspected> inspect_package(int fd) {
    auto parts = read_package_parts(fd);
    if (!parts) return qf::fail(parts.error());
    auto manifest = parse_json_strict(parts->manifest);
    if (!manifest || !manifest->is_object()) return qf::fail(std::string("the package's manifest isn't a JSON object"));
    Inspected out{std::move(*manifest), std::move(*parts), Json()};
    // The signature covers the manifest's exact bytes, so the raw text is passed and not the
    // parsed JSON.
    out.signer = manifest_signer(out.parts.manifest, out.parts.signature);
    if (out.signer["status"] == "Valid") {
        // A valid signature vouches for the manifest; the payload must then
        // be the one the manifest describes.
        const Json payload = out.manifest.contains("payload") ? out.manifest["payload"] : Json();
        const std::string sha512 = text_at(payload, "sha512");
        const bool sized = payload.is_object() && payload.contains("size") && payload["size"].is_number_unsigned();
        // The order matters: the size is read only once `sized` has found an unsigned number
        // there. The cheap comparison also comes before hashing the payload.
        bool matches = out.parts.has_payload && sized && payload["size"].get<std::uint64_t>() == out.parts.payload_size;
        if (matches) {
            auto digest = sha512_of_range(fd, out.parts.payload_offset, out.parts.payload_size);
            if (!digest) return qf::fail(digest.error());
            matches = *digest == sha512;
        }
        // "by" is kept, so the key that signed the manifest can still be shown.
        if (!matches) out.signer["status"] = "HashMismatch";
    }
    return out;
}

}  // namespace

// Gives "NotSigned" with an empty "by" when the signature, the key or readable JSON is lacking.
// With both present the answer is "Valid" or "HashMismatch", the latter also for a signature of
// the wrong length.
Json manifest_signer(std::string_view manifest, const std::optional<std::string>& signature) {
    auto parsed = parse_json_strict(manifest);
    const auto key = parsed ? raw_key_of(*parsed) : std::nullopt;
    if (!signature || !key) return signer("NotSigned", "");
    const std::string by = key_fingerprint(*key);
    return signer(verify_ed25519(*key, manifest, *signature) ? "Valid" : "HashMismatch", by);
}

Result<Json> inspect_update(const fs::path& package, const fs::path& own_manifest) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; read_package_parts
    // then refuses what isn't a plain file.
    qf::FileHandle fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return qf::fail(qf::fill("{}: {}", package.string(), os_text(errno)));
    auto inspected = inspect_package(fd.get());
    if (!inspected) return qf::fail(inspected.error());

    // The running version's kept manifest, with its signature beside it.
    Json own = signer("NotSigned", "");
    if (auto text = read_whole_file(own_manifest, k_max_manifest_bytes)) {
        // The extension is swapped, so manifest.json is paired with manifest.sig, the names
        // install_package writes. If either can't be read, the running version counts as not
        // signed, which is no error.
        auto sig = read_whole_file(fs::path(own_manifest).replace_extension(".sig"), k_max_signature_bytes);
        own = manifest_signer(*text, sig ? std::optional<std::string>(*sig) : std::nullopt);
    }
    Json out = Json::object();
    // Says only that the package could be read; the signer under "new" may still be "NotSigned" or
    // "HashMismatch".
    out["ok"] = true;
    out["own"] = std::move(own);
    out["new"] = inspected->signer;
    out["product"] = text_at(inspected->manifest, "product");
    out["version"] = text_at(inspected->manifest, "version");
    return out;
}

namespace {

Result<void> write_durably(const fs::path& path, std::string_view bytes) {
    if (auto w = write_file_atomically(path, bytes); !w)
        return qf::fail(qf::fill("{}: {}", path.string(), w.error().message()));
    return {};
}

// With RENAME_NOREPLACE an existing `to` makes the call fail, where a plain rename could replace
// an empty folder.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return qf::fail(qf::fill("{}: {}", to.string(), os_text(errno)));
    return {};
}

}  // namespace

Result<std::string> install_package(const fs::path& package, const fs::path& own_program, std::string_view product,
                                    std::string_view publisher_key) {
    // Without an expected key there is nothing to compare the signer with, so nothing is
    // installed.
    if (publisher_key.empty()) return qf::fail(std::string("this copy trusts no publisher key"));
    // The layout is read off the program's path: from /opt/app/versions/1.2.0/app come the version
    // folder 1.2.0, then versions, then the prefix /opt/app, where "current" must be a link.
    const fs::path version_folder = own_program.parent_path();
    const fs::path versions = version_folder.parent_path();
    const fs::path prefix = versions.parent_path();
    struct stat cst {};
    if (versions.filename() != "versions" || ::lstat((prefix / "current").c_str(), &cst) != 0 || !S_ISLNK(cst.st_mode))
        return qf::fail(std::string("the app isn't in a folder of versions"));

    qf::FileHandle fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return qf::fail(qf::fill("{}: {}", package.string(), os_text(errno)));
    auto inspected = inspect_package(fd.get());
    if (!inspected) return qf::fail(inspected.error());
    // publisher_key is the fingerprint's hex part without the prefix, not the raw key.
    const std::string wanted_by = "ed25519:" + std::string(publisher_key);
    // Both are needed: "Valid" alone would accept a package signed with just any key, and "by" is
    // filled in for a mismatch as well.
    if (inspected->signer["status"] != "Valid" || inspected->signer["by"] != wanted_by)
        return qf::fail(qf::fill("the package is signed by {} ({}), not {}", inspected->signer["by"].dump(),
                                 inspected->signer["status"].dump(), Json(wanted_by).dump()));
    const std::string got_product = text_at(inspected->manifest, "product");
    if (got_product != product) return qf::fail(qf::fill("the package is for {}", got_product));
    const std::string version = text_at(inspected->manifest, "version");
    const auto parsed = parse_version(version);
    // The version becomes a folder name and part of the link's text, so a slash, which would lead
    // to another folder, is refused along with blanks.
    if (!parsed || version.find('/') != std::string::npos || version.find_first_of(" \t\r\n") != std::string::npos)
        return qf::fail(qf::fill("the package is for version {}", version));
    const std::string program_name = own_program.filename().string();

    const fs::path target = versions / version;
    // This test and the next must come before the removal below, which would otherwise delete the
    // running or the current version's folder.
    if (target == version_folder) return qf::fail(qf::fill("version {} is the one running", version));
    std::error_code ec;
    if (fs::read_symlink(prefix / "current", ec) == fs::path("versions") / version)
        return qf::fail(qf::fill("version {} is already the current one", version));
    // What an earlier, broken attempt left under the new version's name.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) fs::remove_all(target, ec);

    // Made inside `versions` so that the later rename stays within one folder; a rename can't
    // cross file systems. The fresh id keeps attempts from meeting in one folder.
    const fs::path staging = versions / (".staging-" + new_uuid());
    if (::mkdir(staging.c_str(), 0755) != 0) return qf::fail(qf::fill("{}: {}", staging.string(), os_text(errno)));
    auto fail_clean = [&](std::string why) -> Result<std::string> {
        std::error_code gone;
        fs::remove_all(staging, gone);
        return qf::fail(std::move(why));
    };
    // Reads the same open file and range whose hash was just checked, so another file put at the
    // package's path in the meantime isn't picked up.
    FileRangeSource payload(fd.get(), inspected->parts.payload_offset, inspected->parts.payload_size);
    GzipSource inflated(payload);
    if (auto r = unpack_tar(inflated, staging); !r) return fail_clean(r.error());
    struct stat pst {};
    // lstat makes a link fail this test: the program must be a plain file, executable by its owner
    // and directly in the package's top folder, under the running program's file name.
    if (::lstat((staging / program_name).c_str(), &pst) != 0 || !S_ISREG(pst.st_mode) || !(pst.st_mode & 0100))
        return fail_clean(qf::fill("the package holds no program {}", program_name));
    // The new version keeps its manifest: the next update is judged by it.
    if (auto r = write_durably(staging / "manifest.json", inspected->parts.manifest); !r) return fail_clean(r.error());
    // The signature is present here, since manifest_signer gives "Valid" only when there is one.
    if (auto r = write_durably(staging / "manifest.sig", *inspected->parts.signature); !r) return fail_clean(r.error());
    // unpack_tar flushed this folder before the two manifest files were added, so its entries are
    // flushed once more.
    if (auto r = fsync_path(staging, O_DIRECTORY); !r) return fail_clean(r.error());
    // From here the version stands complete under its final name, though "current" still points to
    // the old one. If leftovers couldn't be removed above, this rename fails and doesn't mix the
    // two.
    if (auto r = rename_no_replace(staging, target); !r) return fail_clean(r.error());
    // The new folder's name must be on disk before the link is switched, or a crash could leave
    // "current" pointing at nothing. The staging name is gone by now, so there is nothing for
    // fail_clean to remove.
    if (auto r = fsync_path(versions, O_DIRECTORY); !r) return qf::fail(r.error());

    // The switch: a new link beside "current", renamed over it in one step.
    const fs::path next = prefix / (".current-" + new_uuid());
    // Relative to the prefix, and the same text the "already the current one" test above compares
    // with, so the two must change together.
    const std::string link_text = "versions/" + version;
    if (::symlink(link_text.c_str(), next.c_str()) != 0)
        return qf::fail(qf::fill("{}: {}", next.string(), os_text(errno)));
    if (::rename(next.c_str(), (prefix / "current").c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(next.c_str());
        return qf::fail(qf::fill("{}: {}", (prefix / "current").string(), os_text(error)));
    }
    // Puts the switch itself on disk. "current" already names the new version at this point, so an
    // error here doesn't mean that the switch was undone.
    if (auto r = fsync_path(prefix, O_DIRECTORY); !r) return qf::fail(r.error());
    return version;
}

}  // namespace qf::updates
