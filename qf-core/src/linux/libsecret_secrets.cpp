// Secrets on the desktop's Secret Service (the login keyring), through
// libsecret. Each piece of a value is one item with the attributes "app"
// (the app's display name), "key" and "piece", under a schema named after
// the app's identifier; its label reads "{app}/{key}/{piece}".

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qf/app_info.hpp"
#include "qf/glib.hpp"
#include "qf/linux_platform.hpp"
#include "qf/secret_pieces.hpp"

namespace qf {
namespace {

// Stores, reads, removes and lists single pieces of a secret as items in the login keyring, for
// PiecedSecrets to use as its backing store. Each call names the same schema and the attributes
// app and key, so an item written under one app name is found only under that name. The calls are
// synchronous and hold up the calling thread until the keyring answers. Failures come back as the
// keyring's own words with trailing whitespace cut off.
std::string take_error(const glib::Error& error) {
    std::string text = error.message("The keyring didn't answer.");
    // back() needs at least one character, so the empty test comes first; a text of nothing but
    // whitespace ends up empty.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r'))
        text.pop_back();
    return text;
}

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

class LibsecretPieceStore final : public SecretPieceStore {
public:
    LibsecretPieceStore(std::string schema_name, std::string app)
        : m_schema_name(std::move(schema_name)), m_app(std::move(app)) {
        // The schema borrows this pointer from m_schema_name, so that string must neither change
        // nor move while the schema is in use. make_shared builds the store in place, which keeps
        // the pointer good.
        m_schema.name = m_schema_name.c_str();
        m_schema.flags = SECRET_SCHEMA_NONE;
        m_schema.attributes[0] = {"app", SECRET_SCHEMA_ATTRIBUTE_STRING};
        m_schema.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        m_schema.attributes[2] = {"piece", SECRET_SCHEMA_ATTRIBUTE_STRING};
        // The entry with a null name ends the attribute list for libsecret.
        m_schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    }

    Result<std::optional<SecretBytes>> read_piece(const std::string& key, unsigned piece) override {
        const std::string number = std::to_string(piece);
        glib::Error error;
        std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
            &m_schema, nullptr, error.out(), "app", m_app.c_str(), "key", key.c_str(), "piece",
            number.c_str(), nullptr));
        // A null value means either a failure or no such item, so the error is tested first; only
        // a lookup without an error may report the piece as absent.
        if (error) return fail(take_error(error));
        if (!value) return std::optional<SecretBytes>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // The length comes from the keyring, not from a terminator, so zero bytes inside a piece
        // survive.
        return std::optional<SecretBytes>(SecretBytes(bytes, bytes + length));
    }

    Result<void> write_piece(const std::string& key, unsigned piece, const SecretBytes& bytes) override {
        const std::string number = std::to_string(piece);
        const std::string label = fill("{}/{}/{}", m_app, key, number);
        std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(
            reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size()),
            "application/octet-stream"));
        glib::Error error;
        // An item that already has the same app, key and piece is updated rather than doubled, so
        // writing a piece again replaces it.
        const gboolean ok = secret_password_store_binary_sync(
            &m_schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, error.out(), "app",
            m_app.c_str(), "key", key.c_str(), "piece", number.c_str(), nullptr);
        if (!ok || error) return fail(take_error(error));
        return {};
    }

    Result<void> remove_piece(const std::string& key, unsigned piece) override {
        const std::string number = std::to_string(piece);
        glib::Error error;
        // FALSE without an error means nothing matched: already gone.
        secret_password_clear_sync(&m_schema, nullptr, error.out(), "app", m_app.c_str(), "key",
                                   key.c_str(), "piece", number.c_str(), nullptr);
        if (error) return fail(take_error(error));
        return {};
    }

    Result<std::vector<unsigned>> list_pieces(const std::string& key) override {
        glib::Error error;
        // Leaving "piece" out of the attributes matches every piece of the key, and
        // SECRET_SEARCH_ALL asks for all matches instead of just one.
        GList* found = secret_password_search_sync(&m_schema, SECRET_SEARCH_ALL, nullptr, error.out(),
                                                   "app", m_app.c_str(), "key", key.c_str(), nullptr);
        // The list holds one reference per item; the handles take them over.
        std::vector<glib::Ref<GObject>> items;
        for (GList* it = found; it; it = it->next) items.emplace_back(G_OBJECT(it->data));
        // Frees only the list's nodes, since the items now belong to the handles. It happens
        // before the error test so that the early return leaks nothing.
        g_list_free(found);
        if (error) return fail(take_error(error));
        std::vector<unsigned> pieces;
        for (const auto& item : items) {
            GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item.get()));
            const auto* text = static_cast<const char*>(g_hash_table_lookup(attrs, "piece"));
            if (text && *text) {
                char* end = nullptr;
                // The whole text has to be a number that fits: "12" gives 12, while "12a" stops at
                // the "a" and is skipped. The text belongs to attrs, so the table is released only
                // after parsing.
                const unsigned long n = std::strtoul(text, &end, 10);
                if (end && *end == '\0' && n <= 0xFFFFFFFFul) pieces.push_back(static_cast<unsigned>(n));
            }
            g_hash_table_unref(attrs);
        }
        // The numbers stand in the order the search gave them, neither sorted nor freed of
        // repeats.
        return pieces;
    }

private:
    std::string m_schema_name;
    std::string m_app;
    SecretSchema m_schema{};
};

}  // namespace

std::shared_ptr<Secrets> new_linux_secrets() {
    const AppInfo& info = app_info();
    return new_linux_secrets(info.identifier + ".Secret", info.name);
}

std::shared_ptr<Secrets> new_linux_secrets(std::string schema_name, std::string app_name) {
    return std::make_shared<PiecedSecrets>(
        std::make_shared<LibsecretPieceStore>(std::move(schema_name), std::move(app_name)));
}

}  // namespace qf
