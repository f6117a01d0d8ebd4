/*
 * Turns pasted text into a video link in one standard form. parse_video_link trims, cleans and
 * parses the text, then offers it to the YouTube matcher and after it the TikTok one. Both rebuild
 * the address from checked pieces, so leftover query parameters vanish. A link neither accepts
 * keeps its address, less tracking parameters. clean_video runs the same path on JSON and gives
 * null for a failed or blank link.
 */
#include <gadgets/video.hpp>

#include <algorithm>
#include <iterator>

#include <gadgets/clean.hpp>

#include "record_rules.hpp"

namespace gadgets {
namespace {

bool is_youtube_id(std::string_view s) {
    return s.size() == 11 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

// all_of is true for an empty range, so the explicit empty check is what refuses a blank code.
bool is_link_code(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

constexpr std::string_view k_youtube_hosts[] = {"youtube.com", "m.youtube.com", "www.youtube.com",
                                                "music.youtube.com"};
constexpr std::string_view k_youtube_short_host = "youtu.be";
constexpr std::string_view k_tiktok_hosts[] = {"www.tiktok.com", "m.tiktok.com", "tiktok.com"};
constexpr std::string_view k_tiktok_short_hosts[] = {"vm.tiktok.com", "vt.tiktok.com"};

std::optional<VideoLink> youtube_form(const std::string& host, const std::vector<std::string>& seg,
                                      const qf::Url& url) {
    std::optional<std::string> id;
    const bool main_host = one_of(host, k_youtube_hosts);
    if (host == k_youtube_short_host && !seg.empty()) {
        id = seg[0];
    } else if (main_host && seg.size() >= 2 && one_of(seg[0], {"shorts", "embed", "live"})) {
        id = seg[1];
    } else if (main_host && seg.size() == 1 && seg[0] == "watch") {
        id = find_v_param(url);
    }
    // Returning nothing doesn't refuse the link: parse_video_link goes on and may still accept it
    // as VideoSite::other.
    if (!id || !is_youtube_id(*id)) return std::nullopt;
    return VideoLink{qf::fill("https://www.youtube.com/watch?v={}", *id), VideoSite::youtube};
}

std::optional<VideoLink> tiktok_form(const std::string& host, const std::vector<std::string>& seg) {
    if (one_of(host, k_tiktok_hosts)) {
        // The '@' is skipped before the character check, because is_link_code would refuse it. A
        // lone "@" fails the size test.
        if (seg.size() >= 3 && seg[1] == "video" && seg[0].size() > 1 && seg[0][0] == '@' &&
            is_link_code(std::string_view(seg[0]).substr(1)) && all_digits(seg[2]))
            return VideoLink{qf::fill("https://www.tiktok.com/{}/video/{}", seg[0], seg[2]), VideoSite::tiktok};
        if (seg.size() >= 2 && seg[0] == "t" && is_link_code(seg[1]))
            return VideoLink{qf::fill("https://www.tiktok.com/t/{}/", seg[1]), VideoSite::tiktok};
    }
    if (one_of(host, k_tiktok_short_hosts) && !seg.empty() && is_link_code(seg[0]))
        return VideoLink{qf::fill("https://{}/{}/", host, seg[0]), VideoSite::tiktok};
    return std::nullopt;
}

}  // namespace

// Dropping empty segments keeps the matchers' counts steady: "/shorts//abc/" yields just "shorts"
// and "abc".
std::vector<std::string> path_segments(const qf::Url& url) {
    std::vector<std::string> out;
    if (url.opaque_path) return out;
    for (const auto& seg : url.path)
        if (!seg.empty()) out.push_back(seg);
    return out;
}

// The first "v" wins, even when its value is empty, so the caller must check what it gets.
std::optional<std::string> find_v_param(const qf::Url& url) {
    if (!url.query) return std::nullopt;
    for (auto& [name, value] : qf::parse_form_pairs(*url.query))
        if (name == "v") return value;
    return std::nullopt;
}

// Gives an empty list for VideoSite::other.
std::vector<std::string> site_hosts(VideoSite site) {
    std::vector<std::string> hosts;
    if (site == VideoSite::youtube) {
        hosts.assign(std::begin(k_youtube_hosts), std::end(k_youtube_hosts));
        hosts.emplace_back(k_youtube_short_host);
    } else if (site == VideoSite::tiktok) {
        hosts.assign(std::begin(k_tiktok_hosts), std::end(k_tiktok_hosts));
        hosts.insert(hosts.end(), std::begin(k_tiktok_short_hosts), std::end(k_tiktok_short_hosts));
    }
    return hosts;
}

// substr shortens its count for names under four characters, so "utm" merely compares unequal.
// Matching is case-sensitive.
bool is_tracking_param(std::string_view name) {
    return name.substr(0, 4) == "utm_" ||
           one_of(name, {"igsh", "gclid", "fbclid", "igshid", "msclkid", "mibextid"});
}

qf::FormPairs drop_tracking_params(const qf::FormPairs& pairs) {
    qf::FormPairs kept;
    for (const auto& pair : pairs)
        if (!is_tracking_param(pair.first)) kept.push_back(pair);
    return kept;
}

// Blank text is a success holding no link, so callers must test both the result and the optional
// inside it.
qf::Result<std::optional<VideoLink>> parse_video_link(std::string_view text) {
    const std::string_view trimmed = qf::trim_white(text);
    if (trimmed.empty()) return std::optional<VideoLink>();
    bool was_plain = false;
    std::string body(trimmed);
    // Plain http is remembered, not refused at once: the matchers can still rebuild such a link as
    // https, while one for another site fails below.
    if (qf::starts_with_ascii_nocase(body, "http://")) {
        body.erase(0, 7);
        was_plain = true;
    }
    auto cleaned = clean_link(body);
    if (!cleaned) return qf::fail(std::string(k_not_a_video_link));
    auto url = qf::parse_url(*cleaned);
    if (!url) return qf::fail(std::string(k_not_a_video_link));

    // Hosts that aren't domain names, such as IP addresses, skip both matchers.
    if (url->host_type == qf::HostType::domain) {
        const auto seg = path_segments(*url);
        if (auto yt = youtube_form(url->host, seg, *url)) return std::optional<VideoLink>(*yt);
        if (auto tt = tiktok_form(url->host, seg)) return std::optional<VideoLink>(*tt);
    }

    // Another site: the link stays as it is, less its tracking parameters.
    if (was_plain) return qf::fail(std::string(k_not_a_video_link));
    // The query is rewritten only if a tracking parameter is present, since parsing and
    // serializing again could change the encoding of the rest.
    if (url->query) {
        const auto pairs = qf::parse_form_pairs(*url->query);
        const bool tracked = std::any_of(pairs.begin(), pairs.end(),
                                         [](const auto& p) { return is_tracking_param(p.first); });
        if (tracked) {
            std::string query = qf::serialize_form_pairs(drop_tracking_params(pairs));
            // With "?utm_source=x" nothing remains, and resetting the query also removes the "?".
            if (query.empty()) url->query.reset();
            else url->query = std::move(query);
        }
    }
    return std::optional<VideoLink>(VideoLink{url->href(), VideoSite::other});
}

qf::Json clean_video(const qf::Json& value) {
    if (!value.is_object()) return nullptr;
    auto url = value.find("url");
    if (url == value.end() || !url->is_string()) return nullptr;
    auto link = parse_video_link(url->get<std::string>());
    if (!link || !*link) return nullptr;
    auto title = value.find("title");
    qf::Json video = qf::Json::object();
    video["url"] = (*link)->url;
    // A missing title is passed on as JSON null, so it doesn't cost the entry its link.
    video["title"] = clean_line(title == value.end() ? qf::Json() : *title, 200);
    return video;
}

}  // namespace gadgets
