/*
 * Makes a new gadget from the page's form. It checks the video link, asks the video site's oEmbed
 * service for a title and a cover picture, and hands the finished record to the store. A failed
 * lookup only leaves the title or cover out, while a refused link or a store error ends the call.
 * The fetches block the calling thread, so this belongs on a thread that may wait.
 */
#include <gadgets/new_gadget.hpp>

#include <gadgets/clean.hpp>

#include <qf/json_text.hpp>
#include <qf/url.hpp>

namespace gadgets {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_thumbnail_host(std::string_view host) {
    // The leading dot makes the match stop at a whole label: "p16.tiktokcdn.com" passes, while
    // "tiktokcdn.com" itself and "mytiktokcdn.com" don't.
    return host == "i.ytimg.com" || ends_with(host, ".tiktokcdn.com") || ends_with(host, ".tiktokcdn-us.com");
}

std::string text_or_empty(const qf::Json& form, std::string_view key) {
    if (!form.is_object()) return {};
    auto it = form.find(key);
    return it != form.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The title and cover an oEmbed service gave, as far as it gave them.
struct Lookup {
    std::string title;
    std::optional<std::string> cover;
};

Lookup look_up(WebFetcher& fetcher, const FetchRequest& oembed) {
    Lookup found;
    // One deadline for the title and the picture, taken as the first
    // request starts, so the person waits at most this long in all.
    const Deadline deadline = std::chrono::steady_clock::now() + k_lookup_time;
    auto body = fetch_with_deadline(fetcher, oembed, deadline);
    // Each early return gives what was found so far; here that is neither title nor cover.
    if (!body) return found;
    auto answer = qf::parse_json_compat(*body);
    if (!answer || !answer->is_object()) return found;
    // Only these two members are read: whatever else a service answers is its own.
    auto title = answer->find("title");
    found.title = clean_line(title != answer->end() && title->is_string() ? *title : qf::Json(), 200);
    if (auto it = answer->find("thumbnail_url"); it != answer->end()) {
        if (auto picture = thumbnail_request(*it)) {
            // Uses the same deadline, so the picture gets only the time the title left over. If it
            // fails or isn't a JPEG, the title is still kept.
            auto bytes = fetch_with_deadline(fetcher, *picture, deadline);
            if (bytes && is_jpeg(*bytes)) found.cover = std::move(*bytes);
        }
    }
    return found;
}

}  // namespace

// Gives no request for a site other than these two, which new_gadget turns into a note. The
// video's address is form-encoded, so its own "?" and "&" can't split the query.
std::optional<FetchRequest> oembed_request(const VideoLink& video) {
    FetchRequest request;
    if (video.site == VideoSite::youtube)
        request.link = "https://www.youtube.com/oembed?" +
                       qf::serialize_form_pairs({{"format", "json"}, {"url", video.url}});
    else if (video.site == VideoSite::tiktok)
        request.link = "https://www.tiktok.com/oembed?" + qf::serialize_form_pairs({{"url", video.url}});
    else
        return std::nullopt;
    request.limit = k_oembed_limit;
    request.redirects = 3;
    // Redirects are held to the hosts of the video's own site.
    request.redirect_hosts = site_hosts(video.site);
    return request;
}

std::optional<FetchRequest> thumbnail_request(const qf::Json& thumbnail_url) {
    if (!thumbnail_url.is_string()) return std::nullopt;
    auto cleaned = clean_link(thumbnail_url.get_ref<const std::string&>());
    if (!cleaned) return std::nullopt;
    auto url = qf::parse_url(*cleaned);
    if (!url || url->scheme != "https" || url->port || url->host_type != qf::HostType::domain ||
        !is_thumbnail_host(url->host))
        return std::nullopt;
    FetchRequest request;
    request.link = std::move(*cleaned);
    request.limit = k_thumbnail_limit;
    return request;
}

bool is_jpeg(std::string_view bytes) {
    // Looks only at the three bytes a JPEG begins with and decodes nothing, so a picture cut short
    // still passes.
    return bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3);
}

qf::Result<qf::Json> new_gadget(GadgetStore& store, WebFetcher& fetcher, const qf::Json& form) {
    const std::string video_text = text_or_empty(form, "video");
    const qf::Json want = form.is_object() ? form.value("want", qf::Json()) : qf::Json();
    const std::string typed_name = clean_line(text_or_empty(form, "name"), 120);

    auto link = parse_video_link(video_text);
    // A refused link ends the call before anything is fetched or stored.
    if (!link) return qf::fail(link.error());

    std::string title;
    std::optional<std::string> cover;
    std::optional<std::string_view> note;
    if (*link) {
        if (auto oembed = oembed_request(**link)) {
            Lookup found = look_up(fetcher, *oembed);
            title = std::move(found.title);
            cover = std::move(found.cover);
            if (title.empty()) note = k_note_no_title;
        } else {
            note = k_note_other_site;
        }
    }

    qf::Json record = qf::Json::object();
    // A typed name wins over the title: "Lamp" typed for a video titled "Desk light" names the
    // gadget "Lamp", and the video keeps "Desk light". With neither, the store gets an empty name.
    record["name"] = typed_name.empty() ? title : typed_name;
    record["video"] = *link ? qf::Json{{"url", (*link)->url}, {"title", title}} : qf::Json();
    record["want"] = want;

    auto made = store.create_gadget(record, std::move(cover));
    if (!made) return qf::fail(made.error());
    qf::Json answer = qf::Json::object();
    answer["gadget"] = std::move(*made);
    if (note) answer["note"] = std::string(*note);
    return answer;
}

}  // namespace gadgets
