#pragma once
// A new gadget from what the person typed in the New gadget form: a video
// link, what they want different, and a name.
//
// The entry point is new_gadget(): the whole work of the "gadgets:new"
// channel, given the channel's argument 0 as it came from the page.
//
//   qf::Result<qf::Json> new_gadget(GadgetStore& store, WebFetcher& fetcher, const qf::Json& form);
//
// - It blocks (the title and thumbnail lookups, then the gadget's folder):
//   run it as a job on the blocking pool, without the store lock held; it
//   takes the lock itself, inside GadgetStore::create_gadget.
// - Success is the channel's answer before "ok": {"gadget": the new record
//   with its "cover" link} followed by "note" only when there is one. The
//   answer wrapper adds "ok": true last.
// - Failure is one sentence for the person: the video-link sentence (no
//   lookup, no gadget) or the store's own "The gadget couldn't be made. ..."
//   The answer wrapper turns it into {"ok": false, "error": ...}.
// - The fetcher is the module's one WebFetcher (new_web_fetcher): in a
//   self-test it never goes online, so a YouTube or TikTok link gives a
//   gadget without a title and the no-title note.
//
// A YouTube or TikTok link asks the site's oEmbed service for the video's
// title and thumbnail, both requests bounded by one deadline 8 seconds after
// the first one starts. The lookups are best effort: a good link always
// makes a gadget, and what went wrong shows only as the note and a log line.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qf/common.hpp>

#include <gadgets/store.hpp>
#include <gadgets/video.hpp>
#include <gadgets/web_fetcher.hpp>

namespace gadgets {

inline constexpr std::string_view k_note_other_site =
    "The link is kept. Only YouTube and TikTok tell their videos' titles.";
inline constexpr std::string_view k_note_no_title =
    "The video's title could not be read. The gadget is made without it.";

inline constexpr std::chrono::seconds k_lookup_time{8};
inline constexpr std::size_t k_oembed_limit = 200000;
inline constexpr std::size_t k_thumbnail_limit = 4000000;

// The whole "gadgets:new" job; see the top of this file.
qf::Result<qf::Json> new_gadget(GadgetStore& store, WebFetcher& fetcher, const qf::Json& form);

// The oEmbed request for a YouTube or TikTok link: the service's address
// with the canonical link in its form-encoded query ("format=json" first
// for YouTube), the title answer's size limit, and up to 3 redirects, each
// only to one of that site's own hosts. Nothing for another site's link.
std::optional<FetchRequest> oembed_request(const VideoLink& video);

// The thumbnail request for an oEmbed answer's "thumbnail_url": only an
// https link without a port, on "i.ytimg.com" or a host under
// "tiktokcdn.com" or "tiktokcdn-us.com" (never an IP address), with the
// picture's size limit and no redirects. Nothing for any other value.
std::optional<FetchRequest> thumbnail_request(const qf::Json& thumbnail_url);

// Whether the bytes begin as a JPEG picture does (FF D8 FF).
bool is_jpeg(std::string_view bytes);

}  // namespace gadgets
