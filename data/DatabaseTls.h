#pragma once

#include <QString>

#include <optional>

// Encryption of the database link. The password and every organisation's
// gateway token cross it, so by default it is encrypted whenever the server
// offers TLS, and verified whenever a certificate authority is named.
namespace DatabaseTls {

enum class Mode {
    Off,       // never encrypted
    Preferred, // encrypted whenever the server offers TLS; with a CA file, verified (so TLS is needed)
    Required,  // encrypted and verified (certificate and host name) against the CA file or the system's store
};

std::optional<Mode> parseMode(const QString& text); // "off", "preferred", "required", any letter case
QString modeName(Mode mode);

struct Options
{
    Mode mode = Mode::Preferred;
    QString caFile; // PEM bundle; empty: none (preferred) or the system's store (required)
    bool verifies() const { return mode == Mode::Required || (mode == Mode::Preferred && !caFile.isEmpty()); }
};

// Applies the options to the database connection this thread makes next,
// while the scope lives; connections made outside a scope are left as the
// driver makes them. Not nested.
class Scope
{
public:
    explicit Scope(const Options& options);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Whether the connection made in this scope is encrypted; false before one is made.
    bool encrypted() const { return m_encrypted; }
    // The connection could not be made because the database client library
    // the driver was built against is not loaded (another build of the driver).
    bool noClientLibrary() const { return m_noClientLibrary; }

private:
    friend struct ConnectHook;
    QByteArray m_caFile;
    Options m_options;
    bool m_encrypted = false;
    bool m_noClientLibrary = false;
};

// The client libraries the connection is looked for in, in this order.
inline constexpr const char* ClientLibraries[] = {"libmariadb.so.3", "libmysqlclient.so.21", "libmysqlclient.so.24"};
// The user's words for a driver whose client library is none of those.
QString noClientLibraryText();

// The user's words for a connection refused for a reason of TLS, naming the
// server; empty when the driver's message is not about TLS.
QString failureText(const QString& driverMessage, const Options& options, const QString& server);
// The user's words for a server that offered no TLS where it was needed.
QString notEncryptedText(const Options& options, const QString& server);

} // namespace DatabaseTls
