#pragma once
// Video links: whatever form of link the person pastes (a share link, a
// short link, an embed link, one full of tracking parameters), one canonical
// link per video, so the same video always reads the same and the lookups
// know which site to ask. Pure text work: no network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/common.hpp>
#include <qf/url.hpp>

namespace gadgets {

enum class VideoSite { youtube, tiktok, other };

struct VideoLink {
    std::string url;  // the canonical link
    VideoSite site;
};

inline constexpr std::string_view k_not_a_video_link =
    "That isn't a link to a video. Copy the link from YouTube or TikTok and paste it again.";

// Nothing for an empty (or all white space) text; the canonical link and its
// site; or the sentence k_not_a_video_link.
qf::Result<std::optional<VideoLink>> parse_video_link(std::string_view text);

// A record's "video": {"url": canonical link, "title": one line of at most
// 200 characters} when the value is an object whose "url" is a video link;
// null otherwise. Never fails.
qf::Json clean_video(const qf::Json& value);

// The hosts the links of a site are read from (none for another site).
std::vector<std::string> site_hosts(VideoSite site);

// The link's path split at "/", empty pieces left out.
std::vector<std::string> path_segments(const qf::Url& url);

// The decoded value of the first query parameter named "v".
std::optional<std::string> find_v_param(const qf::Url& url);

// "utm_" names and the click and share marks of the big sites.
bool is_tracking_param(std::string_view name);
qf::FormPairs drop_tracking_params(const qf::FormPairs& pairs);

}  // namespace gadgets
