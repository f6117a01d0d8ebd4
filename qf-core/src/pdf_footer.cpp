// The PDF file work of the footer on qpdf: load, add the font and the two
// streams per page, point each page at them, write the whole file again.

// Use qpdf with std::shared_ptr only, without its legacy pointer type.
#define POINTERHOLDER_TRANSITION 4

#include <exception>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "qf/pdf_footer.hpp"

namespace qf {
namespace {

// How far up the page tree a page's inherited entries are looked for: the
// page and 15 ancestors. A loop in "Parent" links ends here too.
constexpr int k_max_chain = 16;
constexpr float k_default_width = 612.0f;
// The most a stream may grow to when it is decoded for counting; a small
// file can decompress to far more than memory holds.
constexpr std::size_t k_max_decoded_bytes = 268'435'456;

// qpdf keeps a pointer into the bytes, so they must outlive the QPDF object.
void load(QPDF& pdf, std::string_view bytes) {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", bytes.data(), bytes.size());
}

float number_or_zero(QPDFObjectHandle h) {
    if (h.isInteger()) return static_cast<float>(h.getIntValue());
    if (h.isReal()) return static_cast<float>(h.getNumericValue());
    return 0.0f;
}

// The width of the page's "MediaBox", own or inherited; 612 (US Letter)
// when none can be found. Only the horizontal extent matters for a footer.
float page_width(QPDFObjectHandle page) {
    QPDFObjectHandle dict = page;
    for (int seen = 0; seen < k_max_chain; ++seen) {
        if (!dict.isDictionary()) return k_default_width;
        QPDFObjectHandle box = dict.getKey("/MediaBox");
        if (box.isArray()) {
            const int n = box.getArrayNItems();
            const float x0 = n > 0 ? number_or_zero(box.getArrayItem(0)) : 0.0f;
            const float x1 = n > 2 ? number_or_zero(box.getArrayItem(2)) : 0.0f;
            return x1 - x0;
        }
        if (!dict.hasKey("/Parent")) return k_default_width;
        QPDFObjectHandle parent = dict.getKey("/Parent");
        if (!parent.isIndirect()) return k_default_width;
        dict = parent;
    }
    return k_default_width;
}

QPDFObjectHandle font_only(QPDFObjectHandle font) {
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/QfFooter", font);
    return fonts;
}

// Makes "/QfFooter" name the footer font wherever the page finds its fonts:
// the resources it uses (its own or inherited, shared or inline), else new
// resources of its own.
void register_font(QPDFObjectHandle page, QPDFObjectHandle font) {
    QPDFObjectHandle holder = page;
    {
        QPDFObjectHandle dict = page;
        for (int seen = 0; seen < k_max_chain; ++seen) {
            if (!dict.isDictionary()) break;
            if (dict.hasKey("/Resources")) {
                holder = dict;
                break;
            }
            if (!dict.hasKey("/Parent")) break;
            QPDFObjectHandle parent = dict.getKey("/Parent");
            if (!parent.isIndirect()) break;
            dict = parent;
        }
    }

    if (holder.isDictionary()) {
        // getKey follows a reference; a direct dictionary comes back as a
        // handle onto the holder's own copy, so changes land in place.
        QPDFObjectHandle resources = holder.getKey("/Resources");
        if (resources.isDictionary()) {
            QPDFObjectHandle fonts = resources.getKey("/Font");
            if (fonts.isIndirect()) {
                if (fonts.isDictionary()) fonts.replaceKey("/QfFooter", font);
                return;
            }
            if (fonts.isDictionary()) {
                fonts.replaceKey("/QfFooter", font);
            } else {
                resources.replaceKey("/Font", font_only(font));
            }
            return;
        }
    }

    if (!page.isDictionary()) return;
    QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
    own.replaceKey("/Font", font_only(font));
    page.replaceKey("/Resources", own);
}

std::vector<QPDFObjectHandle> contents_items(QPDFObjectHandle page) {
    std::vector<QPDFObjectHandle> items;
    if (!page.hasKey("/Contents")) return items;
    // A reference stays a reference; an array (also one kept as its own
    // object) gives its streams in order.
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray()) {
        items = contents.getArrayAsVector();
    } else {
        items.push_back(contents);
    }
    return items;
}

std::string what_of(const std::exception& e) {
    std::string text = e.what();
    return text.empty() ? "unknown problem" : text;
}

class TextOperatorCounter : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle obj) override {
        if (!obj.isOperator()) return;
        const std::string op = obj.getOperatorValue();
        if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") ++m_count;
    }
    void handleEOF() override {}
    std::size_t count() const { return m_count; }

private:
    std::size_t m_count = 0;
};

// Collects a stream's decoded bytes and gives up once they pass the cap.
class CappedText final : public Pipeline {
public:
    explicit CappedText(std::size_t cap) : Pipeline("capped text", nullptr), m_cap(cap) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > m_cap - m_text.size()) {
            m_over = true;
            throw std::length_error("the stream decodes to more than the limit");
        }
        m_text.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over() const { return m_over; }
    std::string take() { return std::move(m_text); }

private:
    std::size_t m_cap;
    std::string m_text;
    bool m_over = false;
};

// The stream's data decoded through its filters within the cap; none when
// decoding fails or passes the cap.
std::optional<std::string> decoded_within_cap(QPDFObjectHandle stream, std::size_t cap) {
    CappedText sink(cap);
    bool attempted = false;
    const bool ok = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false);
    if (!ok || sink.over()) return std::nullopt;
    return sink.take();
}

std::size_t count_page_words(QPDF& pdf, QPDFObjectHandle page) {
    if (!page.isDictionary()) return 0;
    std::string joined;
    for (QPDFObjectHandle item : contents_items(page)) {
        if (!item.isStream()) continue;
        std::string data;
        try {
            auto decoded = decoded_within_cap(item, k_max_decoded_bytes - std::min(joined.size(), k_max_decoded_bytes));
            if (!decoded) throw std::length_error("not decoded");
            data = std::move(*decoded);
        } catch (const std::exception&) {
            try {
                auto raw = item.getRawStreamData();
                data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
            } catch (const std::exception&) {
                continue;
            }
        }
        joined += data;
        joined += '\n';
    }
    try {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, joined);
        TextOperatorCounter counter;
        // qpdf reads on past a syntax error and only warns; content that
        // doesn't parse cleanly counts no words at all.
        (void)pdf.getWarnings();
        stream.parseAsContents(&counter);
        if (!pdf.getWarnings().empty()) return 0;
        return counter.count();
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

Result<std::string> add_page_numbers(std::string_view bytes, const PageFooter& footer) {
    QPDF pdf;
    std::vector<QPDFObjectHandle> pages;
    try {
        load(pdf, bytes);
        pages = pdf.getAllPages();
    } catch (const std::exception& e) {
        return fail(fill("The PDF couldn't be read to add page numbers ({}).", what_of(e)));
    }

    try {
        QPDFObjectHandle font_dict = QPDFObjectHandle::newDictionary();
        font_dict.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        font_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
        font_dict.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
        font_dict.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
        QPDFObjectHandle font = pdf.makeIndirectObject(font_dict);

        const std::size_t count = pages.size();
        for (std::size_t i = 0; i < count; ++i) {
            QPDFObjectHandle page = pages[i];
            const float width = page_width(page);
            const std::string text = detail::footer_stream_text(footer, width, i + 1, count);
            register_font(page, font);
            QPDFObjectHandle opening = QPDFObjectHandle::newStream(&pdf, std::string("q\n"));
            QPDFObjectHandle closing = QPDFObjectHandle::newStream(&pdf, text);
            if (!page.isDictionary()) continue;
            std::vector<QPDFObjectHandle> items = contents_items(page);
            items.insert(items.begin(), opening);
            items.push_back(closing);
            page.replaceKey("/Contents", QPDFObjectHandle::newArray(items));
        }
    } catch (const std::exception& e) {
        return fail(fill("The PDF couldn't be saved with page numbers ({}).", what_of(e)));
    }

    try {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // The footer stays readable in the file as it was written (some
        // readers and checks look for its text), and the page's own
        // streams keep the filters they came with.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        return fail(fill("The PDF couldn't be saved with page numbers ({}).", what_of(e)));
    }
}

std::size_t count_pdf_words(std::string_view bytes) {
    try {
        QPDF pdf;
        load(pdf, bytes);
        std::size_t total = 0;
        for (QPDFObjectHandle page : pdf.getAllPages()) total += count_page_words(pdf, page);
        return total;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace qf
