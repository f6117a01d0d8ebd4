#include <qf/url.hpp>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* input;
    const char* href;  // nullptr: the input must be refused
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto url = qf::parse_url(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? url->href() : "");
        } else if (!url) {
            ADD_FAILURE() << c.input << " refused: " << url.error();
        } else {
            EXPECT_EQ(url->href(), c.href) << c.input;
        }
    }
}

TEST(UrlParse, SchemesSlashesPortsAndWhiteSpace) {
    expect_cases({
        {"HTTPS://EXAMPLE.com", "https://example.com/"},
        {"  https://example.com/  ", "https://example.com/"},
        {"ht\ttps://exa\nmple.com/a\r", "https://example.com/a"},
        {"https:example.com", "https://example.com/"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https:////example.com", "https://example.com/"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"https://example.com:0443/", "https://example.com/"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"https://example.com:/", "https://example.com/"},
        {"https://example.com:65535", "https://example.com:65535/"},
        {"https://example.com:65536/", nullptr},
        {"https://example.com:12a/", nullptr},
        {"", nullptr},
        {"example.com/x", nullptr},
        {"1https://example.com", nullptr},
        {"https://", nullptr},
        {"https://:443/", nullptr},
        {"https://user@/", nullptr},
    });
}

TEST(UrlParse, PathsAndDotSegments) {
    expect_cases({
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
        {"https://example.com/a/.%2E", "https://example.com/"},
        {"https://example.com/../../x", "https://example.com/x"},
        {"https://example.com/a/.", "https://example.com/a/"},
        {"foo://Host/a/../b", "foo://Host/b"},
        {"foo://h/a\\b/./c", "foo://h/a\\b/c"},
        {"foo:/..//x", "foo:/.//x"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"file:///C:/a/../..", "file:///C:/"},
        {"file://localhost/etc/x", "file:///etc/x"},
        {"file:///home/me/a b", "file:///home/me/a%20b"},
    });
}

TEST(UrlParse, PercentEncodeSetsPerComponent) {
    expect_cases({
        {"https://example.com/a b/é{x}?c d#e f", "https://example.com/a%20b/%C3%A9%7Bx%7D?c%20d#e%20f"},
        {"https://example.com/?q='x'{}", "https://example.com/?q=%27x%27{}"},
        {"foo://h/?q='x'", "foo://h/?q='x'"},
        {"https://example.com/#a`b\"c", "https://example.com/#a%60b%22c"},
        {"https://example.com/%41%zz", "https://example.com/%41%zz"},
        {"https://us er:pa:ss@example.com/", "https://us%20er:pa%3Ass@example.com/"},
        {"https://a@b@example.com/", "https://a%40b@example.com/"},
        {"https://@example.com/", "https://example.com/"},
        {"https://example.com/\xFF", "https://example.com/%EF%BF%BD"},
    });
}

TEST(UrlParse, DomainNames) {
    expect_cases({
        {"https://bücher.de/", "https://xn--bcher-kva.de/"},
        {"https://BÜCHER.DE/", "https://xn--bcher-kva.de/"},
        {"https://xn--bcher-kva.de/", "https://xn--bcher-kva.de/"},
        // Nontransitional: the sharp s stays a letter of its own.
        {"https://faß.de/", "https://xn--fa-hia.de/"},
        {"https://%65xample.com/", "https://example.com/"},
        {"https://ex%00ample.com/", nullptr},
        {"https://exa%25mple.com/", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https://exa<mple.com/", nullptr},
        // A joiner between two letters, and a right-to-left letter beside a
        // left-to-right one in one label.
        {"https://a\u200Db.com/", nullptr},
        {"https://\u05D0a.com/", nullptr},
        {"https://a..b.com/", "https://a..b.com/"},
        {"foo://Ex%41mple/", "foo://Ex%41mple/"},
        {"foo://ex ample/", nullptr},
    });
}

TEST(UrlParse, IpHosts) {
    expect_cases({
        {"https://192.168.0.1/", "https://192.168.0.1/"},
        {"https://0xC0.0250.1/", "https://192.168.0.1/"},
        {"https://3232235521/", "https://192.168.0.1/"},
        {"https://192.168.0.1./", "https://192.168.0.1/"},
        {"https://0x/", "https://0.0.0.0/"},
        {"https://256.0.0.1/", nullptr},
        {"https://1.2.3.4.5/", nullptr},
        {"https://1.2.3.09/", nullptr},
        {"https://4294967296/", nullptr},
        {"https://example.123/", nullptr},
        {"https://[::1]/", "https://[::1]/"},
        {"https://[0:0:0:0:0:0:0:1]:8443", "https://[::1]:8443/"},
        {"https://[2001:DB8::0:1]/", "https://[2001:db8::1]/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {"https://[1:0::]/", "https://[1::]/"},
        {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
        {"https://[1::2::3]/", nullptr},
        {"https://[::1/", nullptr},
        {"https://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"https://[::1.2.3]/", nullptr},
        {"https://[::01.2.3.4]/", nullptr},
    });
}

TEST(UrlParse, PartsOfTheParsedUrl) {
    auto url = qf::parse_url("https://u:p@Example.com:8080/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host_type, qf::HostType::domain);
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8080);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");

    auto v6 = qf::parse_url("https://[::1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host_type, qf::HostType::ipv6);
    auto v4 = qf::parse_url("https://1.2.3.4/");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->host_type, qf::HostType::ipv4);
    auto mail = qf::parse_url("mailto:x@y");
    ASSERT_TRUE(mail);
    EXPECT_FALSE(mail->has_host());
    EXPECT_TRUE(mail->opaque_path);
}

TEST(UrlParse, RelativeReferences) {
    auto base = qf::parse_url("https://a.com/b/c?q#f");
    ASSERT_TRUE(base);
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"d", "https://a.com/b/d"},
        {"../x", "https://a.com/x"},
        {"/y", "https://a.com/y"},
        {"//other.org/z", "https://other.org/z"},
        {"?n", "https://a.com/b/c?n"},
        {"#g", "https://a.com/b/c?q#g"},
        {"", "https://a.com/b/c?q"},
        {"http://x.org", "http://x.org/"},
    };
    for (auto [ref, want] : cases) {
        auto url = qf::parse_url(ref, *base);
        ASSERT_TRUE(url) << ref;
        EXPECT_EQ(url->href(), want) << ref;
    }
    auto folder = qf::parse_url("https://updates.example.com/app/");
    ASSERT_TRUE(folder);
    EXPECT_EQ(qf::parse_url("latest.yml", *folder)->href(), "https://updates.example.com/app/latest.yml");
    auto mail = qf::parse_url("mailto:x");
    EXPECT_FALSE(qf::parse_url("y", *mail));
}

TEST(UrlText, PageOrigin) { EXPECT_EQ(qf::page_origin("partwise"), "partwise://localhost"); }

}  // namespace
