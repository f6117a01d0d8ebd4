// Checks how a footer is drawn onto PDF pages, from the text of a single content stream up to
// whole stamped files, and how text-showing operators are counted. Small documents are spelled out
// by hand through make_pdf, so a test decides each object's number; those that need compression or
// object streams come from QPDFWriter. The usual path runs from one_page_pdf or make_pdf through
// stamp, which calls add_page_numbers, into Opened, which parses the result again so that
// footer_of and data_of can read its streams. Positions are compared as printed text with two
// decimals, so margin, font size and glyph widths all show in the expected strings. The tests
// share no state and can run in any order.
#define POINTERHOLDER_TRANSITION 4

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "programs.hpp"
#include "qf/pdf_footer.hpp"
#include "temp_dir.hpp"

namespace {

using qf::PageFooter;

// A PDF from numbered object bodies (object 1 is the catalog), with a
// correct cross-reference table, so each test states exactly the page tree
// it is about.
std::string make_pdf(const std::vector<std::string>& objects) {
    // Offsets in the cross-reference table count from the first byte of the file, so the header
    // has to be in place before the first one is taken. It is 9 bytes long, which puts object 1 at
    // offset 9.
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the "N 0 obj" line itself.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table has one entry more than there are objects: entry 0 is the head of the free list,
    // and objects[0] becomes object 1.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char line[32];
        // A cross-reference entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space,
        // the letter, and a two-byte line end, here a space and a newline. Offset 9 gives
        // "0000000009 00000 n ".
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// The length covers the data alone; the line break before "endstream" isn't part of it, so "a"
// gets /Length 1. Data that should end in a newline has to bring its own.
std::string stream_obj(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One page under one Pages node, the page's own dictionary entries given.
std::string one_page_pdf(const std::string& page_entries, std::vector<std::string> extra = {}) {
    // Catalog, Pages node and page take numbers 1 to 3, so the first extra object is 4 and the
    // second 5. Page entries that refer to "4 0 R" rely on this.
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R " + page_entries + " >>"};
    objs.insert(objs.end(), extra.begin(), extra.end());
    return make_pdf(objs);
}

// A stamped document opened again for looking at.
struct Opened {
    // QPDF reads from this buffer as objects are asked for and makes no copy of it. It is declared
    // before pdf so that it is built first and destroyed last.
    std::string bytes;
    QPDF pdf;
    std::vector<QPDFObjectHandle> pages;

    explicit Opened(std::string b) : bytes(std::move(b)) {
        // Some test documents are malformed on purpose; without this, the library's warnings about
        // them would go to the error output.
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("stamped", bytes.data(), bytes.size());
        pages = pdf.getAllPages();
    }
};

// Undoes general-purpose filters such as Flate, so a test compares the drawing operators whether
// or not the stream was compressed. The buffer's size is passed on because the data needn't end in
// a zero byte.
std::string data_of(QPDFObjectHandle stream) {
    auto buf = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The footer stream (last element of "Contents") of a stamped page.
std::string footer_of(QPDFObjectHandle page) {
    // Works on a stamped page, whose "Contents" is an array with at least the opening and the
    // footer stream. The last element is taken because its index depends on how many streams the
    // page had before.
    auto contents = page.getKey("/Contents");
    return data_of(contents.getArrayItem(contents.getArrayNItems() - 1));
}

// Returns a value, so it can't use ASSERT, which needs a void function. A failure is recorded with
// its message, and the caller goes on with an empty string.
std::string stamp(const std::string& pdf, const PageFooter& footer = qf::new_page_footer("Name")) {
    auto out = qf::add_page_numbers(pdf, footer);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : std::string();
}

// --- The footer's text -------------------------------------------------------

TEST(FooterText, DefaultFooterOnLetterPage) {
    const auto footer = qf::new_page_footer("Motion tracker");
    EXPECT_EQ(footer.center, "");
    // The placeholders stay in the footer as a template and are filled in for each page when its
    // text is made.
    EXPECT_EQ(footer.right, "Page {page} of {pages}");
    // The right slot ends at 612 - 36 = 576. "Page 1 of 3" is 5115 units wide in Helvetica, at 8
    // points 40.92, so it starts at 576 - 40.92 = 535.08. The first "Q" has no partner here: it
    // closes the "q" that add_page_numbers puts in a stream of its own before the page's drawing.
    EXPECT_EQ(qf::detail::footer_stream_text(footer, 612.0f, 1, 3),
              "Q\n"
              "q BT /QfFooter 8 Tf 0.33 g\n"
              "1 0 0 1 36.00 24.00 Tm (Motion tracker) Tj\n"
              "1 0 0 1 535.08 24.00 Tm (Page 1 of 3) Tj\n"
              "ET Q\n");
}

TEST(FooterText, AllSlotsEmptyDrawsOnlyTheFrame) {
    PageFooter footer;
    // An empty slot adds neither a position nor a Tj. The frame has to stay all the same, since
    // its first "Q" still balances the "q" ahead of the page's drawing.
    EXPECT_EQ(qf::detail::footer_stream_text(footer, 612.0f, 1, 1),
              "Q\nq BT /QfFooter 8 Tf 0.33 g\nET Q\n");
}

// One slot at a time: what is drawn and where it lands on a 612-point page.
TEST(FooterText, SlotTextAndPlacement) {
    struct Case {
        const char* what;
        PageFooter footer;
        std::size_t page, pages;
        // Just the part between the fixed frame lines, which the loop below adds around it.
        std::string line;
    };
    // Each of these helpers fills one slot and leaves the others empty, so the expected text holds
    // a single position and string.
    auto right = [](std::string t) {
        PageFooter f;
        f.right = std::move(t);
        return f;
    };
    auto left = [](std::string t) {
        PageFooter f;
        f.left = std::move(t);
        return f;
    };
    auto center = [](std::string t) {
        PageFooter f;
        f.center = std::move(t);
        return f;
    };
    // Widths are taken from the text as drawn, after replacement and filling in, not from the
    // template or the UTF-8 bytes. In the broken case, C3 announces a second byte that "(" can't
    // be, so C3 alone turns into "?" and the bracket is kept and escaped. The literals before "a"
    // are split in two because a hex escape swallows every hex digit that follows, and "a" is one.
    const Case cases[] = {
        {"brackets and backslash escaped, e-acute one byte", left("Caf\xC3\xA9 (2) \\"), 1, 1,
         "1 0 0 1 36.00 24.00 Tm (Caf\xE9 \\(2\\) \\\\) Tj\n"},
        // "?" (556) + "a" (556) = 1112 units -> 8.896 points; 576 - 8.896.
        {"euro sign drawn and measured as one ?", right("\xE2\x82\xAC" "a"), 1, 1,
         "1 0 0 1 567.10 24.00 Tm (?a) Tj\n"},
        {"emoji drawn and measured as one ?", right("\xF0\x9F\x98\x80" "a"), 1, 1,
         "1 0 0 1 567.10 24.00 Tm (?a) Tj\n"},
        // U+0085 would show as an ellipsis under WinAnsi; a tab is a control.
        {"C1 and C0 controls become ?", left("a\xC2\x85\tb"), 1, 1,
         "1 0 0 1 36.00 24.00 Tm (a??b) Tj\n"},
        {"broken UTF-8 becomes ?", left("a\xC3(b"), 1, 1, "1 0 0 1 36.00 24.00 Tm (a?\\(b) Tj\n"},
        // "2/10": 556 + 278 + 556 + 556 = 1946 units -> 15.568; 576 - 15.568.
        {"page and pages filled", right("{page}/{pages}"), 2, 10,
         "1 0 0 1 560.43 24.00 Tm (2/10) Tj\n"},
        {"unknown placeholders stay", left("{pagex} {Page}"), 3, 4,
         "1 0 0 1 36.00 24.00 Tm ({pagex} {Page}) Tj\n"},
        // "WW": 1888 units -> 15.104; (612 - 15.104) / 2.
        {"centre slot", center("WW"), 1, 1, "1 0 0 1 298.45 24.00 Tm (WW) Tj\n"},
    };
    for (const auto& c : cases) {
        const std::string text = qf::detail::footer_stream_text(c.footer, 612.0f, c.page, c.pages);
        EXPECT_EQ(text, "Q\nq BT /QfFooter 8 Tf 0.33 g\n" + c.line + "ET Q\n") << c.what;
    }
}

TEST(FooterText, NameIsNeverTakenForATemplate) {
    // A guide's name may contain the very words the template uses. Braces put straight into the
    // left slot are filled in, as EveryPageNumberedInTreeOrder shows, so new_page_footer must pass
    // the name on in a form that the filling step leaves as it was.
    const auto footer = qf::new_page_footer("My {page} of {pages}");
    const std::string text = qf::detail::footer_stream_text(footer, 612.0f, 2, 5);
    EXPECT_NE(text.find("Tm (My {page} of {pages}) Tj"), std::string::npos) << text;
    EXPECT_NE(text.find("(Page 2 of 5) Tj"), std::string::npos) << text;
}

TEST(FooterText, NarrowPageKeepsMinusSign) {
    PageFooter footer;
    footer.right = "ab";  // 1112 units -> 8.896 points
    // 0 - 36 - 8.896 = -44.896, printed as -44.90. The position isn't held at the left edge, so a
    // page narrower than its text gets a negative start.
    EXPECT_NE(qf::detail::footer_stream_text(footer, 0.0f, 1, 1).find("1 0 0 1 -44.90 24.00 Tm"),
              std::string::npos);
}

// --- Stamping PDF files ------------------------------------------------------

TEST(AddPageNumbers, PageWidthFromMediaBox) {
    struct Case {
        const char* what;
        std::string pdf;
        const char* right_x;  // where "Page 1 of 1" starts (5115 units, 40.92 points)
    };
    // The start is width - 36 - 40.92, where the width is the right corner minus the left: 712 -
    // 100 = 612 gives 535.08, and 595.5 - 0.5 = 595 gives 518.08. With no usable box the width is
    // 612, while an empty array counts as a box of width 0 and gives -76.92. In the inherited case
    // the page's own value is a name, not an array, and is passed over for the parent's. A parent
    // written in place isn't followed, hence 535.08 there.
    const Case cases[] = {
        {"no MediaBox anywhere", one_page_pdf(""), "535.08"},
        {"A4", one_page_pdf("/MediaBox [0 0 595 842]"), "518.08"},
        {"offset box: width only", one_page_pdf("/MediaBox [100 0 712 792]"), "535.08"},
        {"real numbers", one_page_pdf("/MediaBox [0.5 0 595.5 842]"), "518.08"},
        {"box by reference", one_page_pdf("/MediaBox 4 0 R", {"[0 0 595 842]"}), "518.08"},
        {"empty box is zero wide", one_page_pdf("/MediaBox []"), "-76.92"},
        {"non-number corners count zero", one_page_pdf("/MediaBox [/a 0 595 842]"), "518.08"},
        {"inherited from the parent",
         make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox /Letter >>"}),
         "518.08"},
        {"parent given directly, not by reference",
         make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent << /MediaBox [0 0 595 842] >> >>"}),
         "535.08"},
    };
    for (const auto& c : cases) {
        auto out = qf::add_page_numbers(c.pdf, qf::new_page_footer("Left"));
        ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
        Opened doc(*out);
        ASSERT_EQ(doc.pages.size(), 1u) << c.what;
        const std::string text = footer_of(doc.pages[0]);
        // The left slot starts at the margin whatever the page's width, so this holds for each
        // case.
        EXPECT_NE(text.find("1 0 0 1 36.00 24.00 Tm (Left) Tj"), std::string::npos) << c.what;
        // The matrix numbers in front pin down the whole coordinate; without them a longer number
        // that ends in the same digits would match as well.
        EXPECT_NE(text.find(std::string("1 0 0 1 ") + c.right_x + " 24.00 Tm (Page 1 of 1) Tj"),
                  std::string::npos)
            << c.what << "\n" << text;
    }
}

TEST(AddPageNumbers, ContentsWrapThePagesOwnDrawing) {
    const std::string draw = "0 0 m 10 10 l S";
    struct Case {
        const char* what;
        std::string pdf;
        std::vector<std::string> middle;  // data of the old streams, in order
    };
    // A page's contents may be absent, one stream or an array of streams. Each form has to end up
    // as one flat array, with the old streams in their order between the two new ones.
    const Case cases[] = {
        {"no contents", one_page_pdf(""), {}},
        {"one reference", one_page_pdf("/Contents 4 0 R", {stream_obj(draw)}), {draw}},
        {"an array of two", one_page_pdf("/Contents [4 0 R 5 0 R]", {stream_obj("a"), stream_obj("b")}),
         {"a", "b"}},
    };
    for (const auto& c : cases) {
        Opened doc(stamp(c.pdf));
        auto contents = doc.pages.at(0).getKey("/Contents");
        ASSERT_TRUE(contents.isArray()) << c.what;
        // Two more than before: the opening "q" and the footer. A page without contents gets both
        // as well.
        ASSERT_EQ(contents.getArrayNItems(), static_cast<int>(c.middle.size() + 2)) << c.what;
        // Saves the graphics state before the page draws, and the footer's first "Q" restores it.
        // Without the pair, a scale or colour left behind by the page would move or tint the
        // footer.
        EXPECT_EQ(data_of(contents.getArrayItem(0)), "q\n") << c.what;
        for (std::size_t i = 0; i < c.middle.size(); ++i)
            EXPECT_EQ(data_of(contents.getArrayItem(static_cast<int>(i + 1))), c.middle[i]) << c.what;
        EXPECT_EQ(footer_of(doc.pages[0]).substr(0, 2), "Q\n") << c.what;
    }
}

TEST(AddPageNumbers, EveryPageNumberedInTreeOrder) {
    // The root lists node 4 before page 3, and node 4 holds pages 5 and 6. Reading order is
    // therefore 5, 6, 3, which get the numbers 1, 2, 3; going by object number would start with
    // page 3 instead.
    const std::string pdf = make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 3 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 4 0 R >>",
        "<< /Type /Page /Parent 4 0 R >>",
    });
    PageFooter footer;
    // The placeholders work in any slot. The left one is used because its position doesn't depend
    // on the width, which differs between these pages.
    footer.left = "{page}/{pages}";
    Opened doc(stamp(pdf, footer));
    ASSERT_EQ(doc.pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(footer_of(doc.pages[i]).find("(" + std::to_string(i + 1) + "/3) Tj"),
                  std::string::npos)
            << i;
    }
}

// Which dictionary ends up naming the footer font.
TEST(AddPageNumbers, FontRegisteredWhereThePageFindsItsFonts) {
    auto font_of = [](QPDFObjectHandle fonts) { return fonts.getKey("/QfFooter"); };
    // An ASSERT in here leaves just the lambda, not the test, so the blocks below still run after
    // a failure. The font has to be an object of its own, which lets several font dictionaries
    // refer to the same one.
    auto check_font = [](QPDFObjectHandle font) {
        ASSERT_TRUE(font.isDictionary());
        EXPECT_TRUE(font.isIndirect());
        EXPECT_EQ(font.getKey("/Type").getName(), "/Font");
        EXPECT_EQ(font.getKey("/Subtype").getName(), "/Type1");
        EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Helvetica");
        EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
    };

    {  // Inline resources with fonts: the page's own fonts keep theirs.
        Opened doc(stamp(one_page_pdf("/Resources << /Font << /F1 4 0 R >> >>",
                                      {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"})));
        auto fonts = doc.pages[0].getKey("/Resources").getKey("/Font");
        EXPECT_TRUE(fonts.getKey("/F1").isDictionary());
        check_font(font_of(fonts));
    }
    {  // Fonts by reference: the referred dictionary gets the entry.
        // Object 4 is the font dictionary and 5 the font it names. It must still be a reference
        // afterwards: the entry is added in place, so other users of that dictionary keep seeing
        // the same fonts.
        Opened doc(stamp(one_page_pdf("/Resources << /Font 4 0 R >>", {"<< /F1 5 0 R >>",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"})));
        auto fonts = doc.pages[0].getKey("/Resources").getKey("/Font");
        EXPECT_TRUE(fonts.isIndirect());
        EXPECT_TRUE(fonts.getKey("/F1").isDictionary());
        check_font(font_of(fonts));
    }
    {  // Resources without fonts get a font dictionary.
        // The number 7 stands where a font dictionary belongs. It is replaced by a new dictionary,
        // while the other resources, here /ProcSet, are kept.
        Opened doc(stamp(one_page_pdf("/Resources << /ProcSet [/PDF] /Font 7 >>")));
        auto res = doc.pages[0].getKey("/Resources");
        EXPECT_TRUE(res.getKey("/ProcSet").isArray());
        check_font(font_of(res.getKey("/Font")));
    }
    {  // Unusable resources are replaced by the page's own.
        Opened doc(stamp(one_page_pdf("/Resources 12")));
        check_font(font_of(doc.pages[0].getKey("/Resources").getKey("/Font")));
    }
    {  // Inherited, shared resources: changed once, serving both pages.
        Opened doc(stamp(make_pdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources 5 0 R >>",
            "<< /Type /Page /Parent 2 0 R >>",
            "<< /Type /Page /Parent 2 0 R >>",
            "<< /Font << >> >>",
        })));
        // A page's own /Resources hides the inherited ones entirely. Writing one here to hold the
        // footer font would take away whatever the page used from its parent.
        for (auto& page : doc.pages) EXPECT_FALSE(page.hasKey("/Resources"));
        auto shared = doc.pages[0].getKey("/Parent").getKey("/Resources");
        check_font(font_of(shared.getKey("/Font")));
    }
}

TEST(AddPageNumbers, StampingTwiceDrawsTheFooterAgain) {
    // The page starts without contents, so the first pass leaves two streams, and the second wraps
    // both of them in another pair.
    const std::string once = stamp(one_page_pdf("/MediaBox [0 0 612 792]"));
    Opened doc(stamp(once));
    auto contents = doc.pages[0].getKey("/Contents");
    // [q, q, first footer, second footer]: both footers drawn, two texts each.
    ASSERT_EQ(contents.getArrayNItems(), 4);
    // The first pass's "q", now inside the second pass's. The first footer's "Q" closes this one
    // and the second footer's "Q" closes the outer one, so the nesting stays balanced.
    EXPECT_EQ(data_of(contents.getArrayItem(1)), "q\n");
    EXPECT_EQ(data_of(contents.getArrayItem(2)).substr(0, 2), "Q\n");
    // One Tj for the name and one for the page number in each footer: 2 x 2 = 4.
    EXPECT_EQ(qf::count_pdf_words(doc.bytes), 4u);
    EXPECT_TRUE(doc.pages[0].getKey("/Resources").getKey("/Font").getKey("/QfFooter").isDictionary());
}

TEST(AddPageNumbers, DocumentWithoutPagesIsWrittenAgain) {
    const std::string pdf = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [] /Count 0 >>"});
    // No pages is not an error: stamp expects a result, and Opened has to be able to parse it.
    Opened doc(stamp(pdf));
    EXPECT_TRUE(doc.pages.empty());
}

TEST(AddPageNumbers, UnreadableBytesAreRefused) {
    for (std::string bytes : {std::string(), std::string("not a pdf at all")}) {
        auto out = qf::add_page_numbers(bytes, qf::new_page_footer("x"));
        ASSERT_FALSE(out.has_value());
        // rfind with position 0 matches at the start or not at all, so this asks whether the
        // message begins with the sentence. What stands between the brackets isn't compared.
        EXPECT_EQ(out.error().rfind("The PDF couldn't be read to add page numbers (", 0), 0u)
            << out.error();
        EXPECT_EQ(out.error().substr(out.error().size() - 2), ").");
    }
}

// A two-page document as another program would write it (compressed, with
// object streams), stamped and read back as text by a separate PDF reader.
TEST(AddPageNumbers, ReadableByAPdfReader) {
    if (!qf::test::have("pdftotext"))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QPDF blank;
    blank.emptyPDF();
    for (int i = 0; i < 2; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        // A stream belongs to the document it is made for, so it is created in the same one that
        // the page is then added to.
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&blank, std::string()));
        // The parsed dictionary is made an object of its own first, since the page tree refers to
        // its pages. The false appends it after the pages already there.
        blank.addPage(blank.makeIndirectObject(page), false);
    }
    QPDFWriter writer(blank);
    writer.setOutputMemory();
    // Page dictionaries now sit inside compressed object streams, found through a cross-reference
    // stream. make_pdf writes a plain table, so this is a file layout the hand-made documents
    // don't have.
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    // The memory output can be fetched once write() has finished, not before.
    auto buf = writer.getBufferSharedPointer();
    const std::string pdf(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());

    auto out = qf::add_page_numbers(pdf, qf::new_page_footer("Motion tracker"));
    ASSERT_TRUE(out.has_value()) << out.error();

    const qf::test::TempDir dir("qf-footer");
    const auto file = dir / "guide.pdf";
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the reader starts.
    std::ofstream(file, std::ios::binary) << *out;
    const std::string cmd = "pdftotext -layout '" + file.string() + "' '" + (dir / "guide.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = qf::test::read_text(dir / "guide.txt");
    EXPECT_NE(text.find("Page 1 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Motion tracker"), std::string::npos) << text;
}

// The footer is written as it stands, outside any object stream, so its
// text can be found in the file's bytes; the page's own compressed drawing
// stays compressed.
TEST(AddPageNumbers, FooterStaysPlainInTheFile) {
    QPDF source;
    source.emptyPDF();
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&source, std::string("BT (own drawing) Tj ET")));
    source.addPage(source.makeIndirectObject(page), false);
    QPDFWriter writer(source);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    auto buf = writer.getBufferSharedPointer();
    const std::string pdf(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    // Guards the check at the end: if the drawing were readable here already, finding it
    // unreadable after stamping would say nothing about stamping.
    ASSERT_EQ(pdf.find("(own drawing) Tj"), std::string::npos) << "the source should be compressed";

    const std::string out = stamp(pdf, qf::new_page_footer("Motion tracker"));
    EXPECT_NE(out.find("(Motion tracker) Tj"), std::string::npos);
    EXPECT_NE(out.find("(Page 1 of 1) Tj"), std::string::npos);
    // The source was written with object streams, and stamping must write its objects out singly
    // instead of carrying that layout over.
    EXPECT_EQ(out.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(out.find("(own drawing) Tj"), std::string::npos);
    // The page's own Tj and the footer's two. It also shows that the drawing can still be decoded
    // after stamping, not merely that it is hidden from a plain search.
    EXPECT_EQ(qf::count_pdf_words(out), 3u);
}

// --- Counting text operations ------------------------------------------------

TEST(CountPdfWords, CountsTextOperatorsOfPageContentsOnly) {
    struct Case {
        const char* what;
        std::string pdf;
        // The number of text-showing operators, not of words in the usual sense: a TJ with two
        // strings in its array counts once.
        std::size_t words;
    };
    // Used as object 2, with the pages as 3 and 4, so their content streams are 5 and 6.
    const std::string two_pages_head =
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
    // A page counts as a whole or not at all: in "content that doesn't parse" a good Tj comes
    // before the broken token, yet the result is 0. Other pages aren't affected, so the document
    // with one broken page still gives the 2 of the other. A page's streams are read as one,
    // because an operand may end one stream and its operator begin the next. Bytes that aren't a
    // PDF give 0, not an exception.
    const Case cases[] = {
        {"Tj on one page, TJ on another",
         make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", two_pages_head,
                   "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                   stream_obj("BT /F1 8 Tf (a) Tj ET"), stream_obj("BT [(a) 10 (b)] TJ ET")}),
         2},
        {"apostrophe and quotation mark operators",
         one_page_pdf("/Contents 4 0 R", {stream_obj("BT (a) ' 1 2 (b) \" ET")}), 2},
        {"strings that only look like operators", one_page_pdf("/Contents 4 0 R", {stream_obj("BT (Tj TJ) pop ET")}),
         0},
        {"drawing without text", one_page_pdf("/Contents 4 0 R", {stream_obj("0 0 m 5 5 l S")}), 0},
        {"text only in a form XObject",
         one_page_pdf("/Resources << /XObject << /X1 4 0 R >> >> /Contents 5 0 R",
                      {"<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] /Length 13 >>\nstream\nBT (a) Tj ET\nendstream",
                       stream_obj("/X1 Do")}),
         0},
        {"streams split mid-way are joined", one_page_pdf("/Contents [4 0 R 5 0 R]", {stream_obj("BT (a)"), stream_obj("Tj ET")}),
         1},
        {"no contents", one_page_pdf(""), 0},
        {"content that doesn't parse", one_page_pdf("/Contents 4 0 R", {stream_obj("BT (a) Tj ET <zz> Tj")}), 0},
        {"one page parses, the other doesn't",
         make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", two_pages_head,
                   "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                   "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
                   stream_obj("BT (a) Tj (b) Tj ET"), stream_obj("BT (a) Tj ET (never closed")}),
         2},
        {"not a PDF", "hello", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(qf::count_pdf_words(c.pdf), c.words) << c.what;
}

// A page whose small compressed stream decodes to more than 256 MiB is
// counted from its stored bytes (which show no text), never decoded whole;
// one just under the limit still counts.
TEST(CountPdfWords, DecodesNoMoreThanTheLimit) {
    auto pdf_with_padding = [](std::size_t padding) {
        std::string text = "BT (a) Tj ET";
        // Spaces between or after operators mean nothing in a content stream, so the padding
        // changes the decoded size and leaves the count at one Tj. A run of one byte also
        // compresses to a tiny fraction of its length.
        text.append(padding, ' ');
        QPDF doc;
        doc.emptyPDF();
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc, text));
        doc.addPage(doc.makeIndirectObject(page), false);
        QPDFWriter writer(doc);
        writer.setOutputMemory();
        writer.setCompressStreams(true);
        writer.write();
        auto buf = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    };
    // 268435456 bytes. The text itself adds 12, so the smaller stream stays nearly 64 KiB below
    // the limit and the larger one is 1036 bytes above it.
    constexpr std::size_t k_limit = 256u * 1024 * 1024;
    const std::string under = pdf_with_padding(k_limit - 64 * 1024);
    const std::string over = pdf_with_padding(k_limit + 1024);
    // Makes sure that it is the decoded size that goes over the limit, and that the file as stored
    // is small.
    ASSERT_LT(over.size(), 2u * 1024 * 1024) << "the test's stream should compress well";
    EXPECT_EQ(qf::count_pdf_words(under), 1u);
    EXPECT_EQ(qf::count_pdf_words(over), 0u);
}

}  // namespace
