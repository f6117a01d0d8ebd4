// Every channel a page calls has exactly one owner: a module of the product
// (the kit's core module first, then the product's own) or the host itself
// (its "$" channels). The names are read from the page-side scripts as
// written: the preload bridge, the kit's shim files and the updater's page
// script.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gadgets/product_modules.hpp>
#include <qf/app/page_channels.hpp>
#include <qf/core_module.hpp>
#include <qf/ctx.hpp>
#include <qf/module.hpp>
#include <qf/testing.hpp>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using qf::Json;

namespace {

// Channels of modules still being built: the pages call them already, and
// nothing answers them yet. Take a prefix off once its module is listed in
// product_modules; the test then holds those channels to one owner too.
const std::vector<std::string_view> k_modules_not_built_yet = {};

const fs::path k_source = QF_SOURCE_DIR;

struct PageChannel {
    std::string name;
    std::string file;  // where the page side names it, for the failure message
    bool listened = false;  // the page only listens to it (an event from the app)
};

bool is_word(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }) &&
           s.front() != '-' && s.back() != '-';
}

// "$ready", "settings:set", "shell:open-url".
bool is_channel_name(std::string_view s) {
    if (s.starts_with('$')) return is_word(s.substr(1));
    const auto colon = s.find(':');
    return colon != std::string_view::npos && is_word(s.substr(0, colon)) && is_word(s.substr(colon + 1));
}

struct Literal {
    std::string text;
    std::size_t at;  // where its opening quote is
};

// Reads a script's quoted texts, skipping comments and regular expressions
// and going into the ${...} parts of template texts. Escapes are kept as
// they stand; the channel names hold none.
class LiteralReader {
public:
    explicit LiteralReader(std::string_view js) : m_js(js) {}

    std::vector<Literal> read() {
        code(false);
        return std::move(m_out);
    }

private:
    // Code up to its end, or (inside ${...}) up to the brace that closes it.
    void code(bool in_template) {
        int depth = 0;
        char prev = 0;  // the last character of code before this one, spaces aside
        while (m_at < m_js.size()) {
            const char c = m_js[m_at];
            if (m_js.compare(m_at, 2, "//") == 0) {
                const auto end = m_js.find('\n', m_at);
                m_at = end == std::string_view::npos ? m_js.size() : end;
                continue;
            }
            if (m_js.compare(m_at, 2, "/*") == 0) {
                const auto end = m_js.find("*/", m_at + 2);
                m_at = end == std::string_view::npos ? m_js.size() : end + 2;
                continue;
            }
            if (c == '\'' || c == '"') {
                quoted(c);
                prev = c;
                continue;
            }
            if (c == '`') {
                templated();
                prev = c;
                continue;
            }
            // A "/" where a value is due opens a regular expression.
            if (c == '/' && (prev == 0 || std::string_view("(,=:[!&|?{};+-*%<>~^").find(prev) != std::string_view::npos ||
                             m_js.substr(0, m_at).ends_with("return "))) {
                regex();
                prev = 'x';
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}') {
                if (in_template && depth == 0) {
                    ++m_at;
                    return;
                }
                --depth;
            }
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') prev = c;
            ++m_at;
        }
    }

    void quoted(char quote) {
        const std::size_t start = m_at++;
        while (m_at < m_js.size() && m_js[m_at] != quote && m_js[m_at] != '\n') m_at += m_js[m_at] == '\\' ? 2 : 1;
        m_out.push_back({std::string(m_js.substr(start + 1, std::min(m_at, m_js.size()) - start - 1)), start});
        ++m_at;
    }

    void templated() {
        const std::size_t start = m_at++;
        std::string text;
        while (m_at < m_js.size() && m_js[m_at] != '`') {
            if (m_js[m_at] == '\\') {
                text += m_js.substr(m_at, 2);
                m_at += 2;
            } else if (m_js.compare(m_at, 2, "${") == 0) {
                m_at += 2;
                code(true);
                text += "${}";
            } else {
                text += m_js[m_at++];
            }
        }
        m_out.push_back({std::move(text), start});
        ++m_at;
    }

    void regex() {
        bool in_class = false;
        for (++m_at; m_at < m_js.size() && m_js[m_at] != '\n'; ++m_at) {
            const char c = m_js[m_at];
            if (c == '\\') ++m_at;
            else if (c == '[') in_class = true;
            else if (c == ']') in_class = false;
            else if (c == '/' && !in_class) break;
        }
        ++m_at;
    }

    std::string_view m_js;
    std::size_t m_at = 0;
    std::vector<Literal> m_out;
};

std::vector<Literal> string_literals(std::string_view js) { return LiteralReader(js).read(); }

// The channels one script names. A text that ends in ":" and is added to
// something ('gadgets:' + name) is the prefix of every name in the script's
// "...Channels = [...]" list.
std::vector<PageChannel> channels_named_in(const fs::path& file) {
    const std::string js = qf::test::read_text(file);
    const std::string where = fs::relative(file, k_source).string();
    const auto literals = string_literals(js);
    std::vector<PageChannel> out;
    for (const auto& lit : literals) {
        const std::string_view before = std::string_view(js).substr(0, lit.at);
        const bool listened = before.ends_with("listen(") || before.ends_with(".on(");
        if (is_channel_name(lit.text)) out.push_back({lit.text, where, listened});
        const bool prefix = lit.text.size() > 1 && lit.text.back() == ':' &&
                            is_word(std::string_view(lit.text).substr(0, lit.text.size() - 1)) &&
                            std::string_view(js).substr(lit.at + lit.text.size() + 2, 3) == " + ";
        if (!prefix) continue;
        const auto list = js.find("Channels = [");
        EXPECT_NE(list, std::string::npos) << where << " adds names to " << lit.text << " but has no list of them";
        if (list == std::string::npos) continue;
        const auto list_end = js.find(']', list);
        for (const auto& name : literals)
            if (name.at > list && name.at < list_end) out.push_back({lit.text + name.text, where, listened});
    }
    return out;
}

std::vector<PageChannel> page_channels() {
    std::vector<fs::path> files = {k_source / "renderer/preload/bridge.js"};
    for (const char* folder : {"qf-app/shim", "qf-updates/page"})
        for (const auto& entry : fs::directory_iterator(k_source / folder))
            if (entry.path().extension() == ".js") files.push_back(entry.path());
    std::vector<PageChannel> out;
    for (const auto& file : files)
        for (auto& channel : channels_named_in(file)) out.push_back(std::move(channel));
    return out;
}

// The host's own "$" channels: its table, and the self-test's commands.
std::set<std::string> host_channels() {
    std::set<std::string> names;
    for (auto& name : qf::app::host_channel_names()) names.insert(std::move(name));
    names.insert(std::string(qf::app::k_test_channel));
    return names;
}

class PageChannelOwners : public ::testing::Test {
protected:
    // The modules start-up registers, in its order, over a Ctx of their own.
    std::vector<std::shared_ptr<qf::Module>> registered_modules() {
        auto ctx = std::make_shared<qf::Ctx>();
        ctx->info = qf::make_app_info("Partwise", "partwise", "0.3.0");
        ctx->paths.userData = m_temp.path() / "userData";
        ctx->paths.selftest_root = m_temp.path();
        ctx->platform = std::make_shared<qf::FakePlatform>(m_temp.path() / "trash");
        ctx->secrets = std::make_shared<qf::FakeSecrets>();
        ctx->file_roots = std::make_shared<qf::FileRoots>();
        ctx->busy = std::make_shared<qf::BusyFlags>();
        std::vector<std::shared_ptr<qf::Module>> modules = {std::make_shared<qf::CoreModule>(ctx)};
        for (auto& m : gadgets::product_modules(ctx)) modules.push_back(std::move(m));
        // Registered apart from the Ctx, which the modules hold: the app's
        // Ctx lives as long as the process, this one ends with the test.
        qf::RegistrySlot slot;
        auto registered = qf::register_modules(slot, modules);
        EXPECT_TRUE(registered) << registered.error();
        return modules;
    }

    qf::test::TempDir m_temp{"qf-channels"};
};

TEST_F(PageChannelOwners, EveryCalledChannelHasExactlyOneOwner) {
    const auto page = page_channels();
    std::set<std::string> called;
    for (const auto& c : page)
        if (!c.listened) called.insert(c.name);
    ASSERT_FALSE(called.empty()) << "no channel found in the page-side scripts";

    std::map<std::string, std::vector<std::string>> owners;
    for (const auto& module : registered_modules())
        for (const auto& name : module->channels()) owners[name].push_back(module->name() + " module");
    for (const auto& name : host_channels()) owners[name].push_back("the host");

    for (const auto& c : page) {
        if (c.listened) continue;
        const auto& who = owners[c.name];
        std::string listed;
        for (const auto& w : who) listed += (listed.empty() ? "" : ", ") + w;
        const auto later = std::find_if(k_modules_not_built_yet.begin(), k_modules_not_built_yet.end(),
                                        [&](std::string_view p) { return c.name.starts_with(p); });
        if (later != k_modules_not_built_yet.end()) {
            EXPECT_TRUE(who.empty()) << c.name << " (" << c.file << ") is answered now by " << listed << ": take \""
                                     << *later << "\" off the list of modules not built yet";
            continue;
        }
        EXPECT_EQ(who.size(), 1u) << c.name << " (" << c.file << ") has "
                                  << (who.empty() ? std::string("no owner") : "the owners " + listed);
    }
}

// The reader finds every way the scripts name a channel: a plain call, one
// of two in a choice, a prefix added to a list of names, and a channel the
// page only listens to.
TEST(PageChannelReader, SeesEveryWayAScriptNamesAChannel) {
    const auto page = page_channels();
    auto found = [&](const std::string& name, bool listened) {
        return std::any_of(page.begin(), page.end(),
                           [&](const PageChannel& c) { return c.name == name && c.listened == listened; });
    };
    struct Case {
        std::string name;
        bool listened;
    };
    const Case cases[] = {
        {"settings:set", false},     {"shell:open-url", false}, {"$ready", false},
        {"$test", false},            {"$titlebar", false},      {"$drag", false},
        {"gadgets:add-ready", false}, {"gadgets:drawn", false},  {"settings:changed", true},
        {"app:note", true},          {"updates:set", false},   {"updates:changed", true},
    };
    for (const auto& c : cases) EXPECT_TRUE(found(c.name, c.listened)) << c.name;
    EXPECT_FALSE(found("gadgets:", false)) << "a prefix alone is no channel";
}

}  // namespace
