/*
 * Checks how pasted text becomes a video link and how a video object from outside is reduced to
 * its title and link. A parsed link has three outcomes: an error for text that is refused, an
 * empty value for blank text, or a link with its site. The first two tests run tables of input and
 * expected link through the parser; the last sends whole objects through clean_video, where both
 * refusal and absence end as null.
 */
#include <gadgets/video.hpp>

#include <gtest/gtest.h>

namespace {

using gadgets::VideoSite;

// Serves as a marker as well as a text: the test compares the pointer, so rows must name this
// constant and not repeat its words.
constexpr const char* k_refused = "(refused)";

struct Case {
    const char* in;
    const char* want;  // the canonical link, "" for no video, k_refused for the error
    // Rows that leave this out expect an ordinary link from another site.
    VideoSite site = VideoSite::other;
};

TEST(VideoLink, CanonicalLinksPerSite) {
    // YouTube forms end in one watch link, and a video id must have exactly 11 characters: those
    // of 10 and 12 stay ordinary links. "%51" is an encoded Q, so ids are decoded before they are
    // checked.
    const Case cases[] = {
        {"https://youtu.be/dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoSite::youtube},
        {"http://youtu.be/dQw4w9WgXcQ?si=abc", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoSite::youtube},
        {"HTTP://youtu.be/dQw4w9WgXcQ/extra", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoSite::youtube},
        {"  youtu.be/dQw4w9WgXcQ\n", "https://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoSite::youtube},
        {"https://www.youtube.com/watch?list=PL1&v=dQw4w9WgXcQ&t=42s&feature=share",
         "https://www.youtube.com/watch?v=dQw4w9WgXcQ", VideoSite::youtube},
        {"https://m.youtube.com/watch?v=dQw4w9WgXc%51", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         VideoSite::youtube},
        {"https://youtube.com/shorts/dQw4w9WgXcQ?feature=share", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         VideoSite::youtube},
        {"https://www.youtube.com/embed/dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         VideoSite::youtube},
        {"https://music.youtube.com/live/dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
         VideoSite::youtube},
        // Not a YouTube form: kept as another site's link, tracking dropped.
        {"https://www.youtube.com/watch?v=dQw4w9WgXc&utm_source=x", "https://www.youtube.com/watch?v=dQw4w9WgXc"},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQQ"},
        {"https://www.youtube.com/watch/dQw4w9WgXcQ", "https://www.youtube.com/watch/dQw4w9WgXcQ"},
        {"https://www.tiktok.com/@maker.lab_1/video/7234567890123456789?is_from_webapp=1&lang=en",
         "https://www.tiktok.com/@maker.lab_1/video/7234567890123456789", VideoSite::tiktok},
        {"https://tiktok.com/@maker/video/72345a", "https://tiktok.com/@maker/video/72345a"},
        {"https://m.tiktok.com/t/ZTRabc12/", "https://www.tiktok.com/t/ZTRabc12/", VideoSite::tiktok},
        {"https://vm.tiktok.com/ZMabc123?utm_source=x", "https://vm.tiktok.com/ZMabc123/", VideoSite::tiktok},
        {"http://vt.tiktok.com/ZMabc123", "https://vt.tiktok.com/ZMabc123/", VideoSite::tiktok},
    };
    for (const auto& c : cases) {
        auto got = gadgets::parse_video_link(c.in);
        ASSERT_TRUE(got) << c.in << ": " << got.error();
        // The first check rules out an error, this one rules out "no video"; both must hold before
        // the link can be read.
        ASSERT_TRUE(*got) << c.in;
        EXPECT_EQ((*got)->url, c.want) << c.in;
        EXPECT_EQ((*got)->site, c.site) << c.in;
    }
}

TEST(VideoLink, OtherSitesLoseTheirTrackingOnly) {
    // Tracking names are matched exactly as written: "utm_" and "utm_medium" go, "utm" and "UTM_x"
    // stay. A query that loses a field is written anew, turning "%20b" into "+b"; one that loses
    // nothing keeps its text. Plain http is refused here, though YouTube and TikTok links may
    // start with it.
    const Case cases[] = {
        {"https://vimeo.com/123?utm_source=a&t=5&fbclid=b#x", "https://vimeo.com/123?t=5#x"},
        {"https://vimeo.com/123?utm_source=a", "https://vimeo.com/123"},
        {"https://vimeo.com/123?utm=1&UTM_x=2&utm_=3&utm_medium", "https://vimeo.com/123?utm=1&UTM_x=2"},
        {"https://vimeo.com/123?a=%20b&c", "https://vimeo.com/123?a=%20b&c"},
        {"https://vimeo.com/123?a=%20b&gclid=1", "https://vimeo.com/123?a=+b"},
        {"http://vimeo.com/123?utm_source=a", k_refused},
        {"https://192.168.1.2/video", k_refused},
        {"not a link", k_refused},
        {"http://", k_refused},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = gadgets::parse_video_link(c.in);
        if (c.want == k_refused) {
            ASSERT_FALSE(got) << c.in;
            // Blank text must not end up here: an empty field means no video and is no mistake of
            // the person.
            EXPECT_EQ(got.error(), gadgets::k_not_a_video_link);
        } else if (*c.want == '\0') {
            ASSERT_TRUE(got) << c.in;
            EXPECT_FALSE(*got) << c.in;
        } else {
            ASSERT_TRUE(got && *got) << c.in;
            EXPECT_EQ((*got)->url, c.want) << c.in;
            EXPECT_EQ((*got)->site, VideoSite::other) << c.in;
        }
    }
}

TEST(CleanVideo, KeepsOnlyVideoObjects) {
    using qf::Json;
    // The tab becomes a space, the leading space and the invisible direction mark U+202E go, and
    // the unknown field "x" is dropped. Comparing the dumped text also fixes the order, link
    // before title.
    Json v = gadgets::clean_video({{"title", " A\tfan \u202E"}, {"url", "youtu.be/dQw4w9WgXcQ"}, {"x", 1}});
    EXPECT_EQ(v.dump(), R"({"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","title":"A fan"})");
    EXPECT_EQ(gadgets::clean_video({{"url", "https://vimeo.com/1"}})["title"], "");
    // A good title doesn't save an object whose link is refused.
    EXPECT_TRUE(gadgets::clean_video({{"url", "x"}, {"title", "t"}}).is_null());
    // Titles are cut at 200 characters, not refused.
    EXPECT_EQ(gadgets::clean_video({{"url", "https://vimeo.com/1"}, {"title", std::string(300, 't')}})["title"],
              std::string(200, 't'));
    // Wrong types are treated like missing values: a bare link without its object and a numeric
    // link both give null, without an exception.
    for (const Json& bad : {Json(nullptr), Json("https://youtu.be/dQw4w9WgXcQ"), Json::object(),
                            Json({{"url", 5}}), Json({{"url", ""}}), Json({{"url", "http://vimeo.com/1"}})})
        EXPECT_TRUE(gadgets::clean_video(bad).is_null()) << bad.dump();
}

}  // namespace
