#include "data/DatabaseTls.h"

#include <QFile>
#include <QFileInfo>

#include <mysql.h>

#include <dlfcn.h>

namespace DatabaseTls {

namespace {
thread_local Scope* t_scope = nullptr;
}

Scope::Scope(const Options& options) : m_options(options)
{
    if (!options.caFile.isEmpty())
        m_caFile = QFile::encodeName(QFileInfo(options.caFile).absoluteFilePath());
    t_scope = this;
}

Scope::~Scope() { t_scope = nullptr; }

// The SQL driver gives no way to ask for a verified link, so the program
// stands between the driver and the client library at the one call that
// opens a link, and sets the library's own TLS options there.
struct ConnectHook
{
    using Connect = MYSQL* (*)(MYSQL*, const char*, const char*, const char*, const char*, unsigned int,
                               const char*, unsigned long);
    using SetOption = int (*)(MYSQL*, enum mysql_option, const void*);
    using Cipher = const char* (*)(MYSQL*);

    Connect connect = nullptr;
    SetOption setOption = nullptr;
    Cipher cipher = nullptr;

    static const ConnectHook& library()
    {
        static const ConnectHook hook = [] {
            ConnectHook h;
            // The driver has loaded its client library by the time it
            // connects: whichever of these it was built against.
            void* lib = nullptr;
            for (const char* name : ClientLibraries) {
                lib = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
                if (lib)
                    break;
            }
            auto find = [lib](const char* name) {
                void* f = lib ? dlsym(lib, name) : nullptr;
                return f ? f : dlsym(RTLD_NEXT, name);
            };
            h.connect = reinterpret_cast<Connect>(find("mysql_real_connect"));
            h.setOption = reinterpret_cast<SetOption>(find("mysql_options"));
            h.cipher = reinterpret_cast<Cipher>(find("mysql_get_ssl_cipher"));
            return h;
        }();
        return hook;
    }

    static void apply(MYSQL* mysql, Scope& scope)
    {
        const ConnectHook& lib = library();
        const Options& o = scope.m_options;
        if (!lib.setOption)
            return;
        const my_bool yes = 1;
        const my_bool no = 0;
        // Every option is set, on or off: a newer client library's defaults
        // (3.4 verifies certificates unless told) never change what a mode means.
        if (o.mode == Mode::Off) {
            lib.setOption(mysql, MYSQL_OPT_SSL_ENFORCE, &no);
            lib.setOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
            return;
        }
        // Asks for TLS; on its own the library falls back to a plain link when
        // the server offers none.
        lib.setOption(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
        // Without a CA file the library verifies against the system's store.
        if (!scope.m_caFile.isEmpty())
            lib.setOption(mysql, MYSQL_OPT_SSL_CA, scope.m_caFile.constData());
        // Verification checks the chain and the host name, and refuses a
        // server that offers no TLS at all.
        lib.setOption(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, o.verifies() ? &yes : &no);
    }

    static MYSQL* connectInScope(MYSQL* mysql, const char* host, const char* user, const char* password,
                                 const char* database, unsigned int port, const char* socket, unsigned long flags)
    {
        const ConnectHook& lib = library();
        Scope* scope = t_scope;
        if (!lib.connect) {
            if (scope)
                scope->m_noClientLibrary = true;
            return nullptr;
        }
        if (scope)
            apply(mysql, *scope);
        MYSQL* result = lib.connect(mysql, host, user, password, database, port, socket, flags);
        if (scope && result && lib.cipher)
            scope->m_encrypted = lib.cipher(result) != nullptr;
        return result;
    }
};

} // namespace DatabaseTls

// Every link the program opens passes here (see ConnectHook).
extern "C" MYSQL* mysql_real_connect(MYSQL* mysql, const char* host, const char* user, const char* password,
                                     const char* database, unsigned int port, const char* socket,
                                     unsigned long flags)
{
    return DatabaseTls::ConnectHook::connectInScope(mysql, host, user, password, database, port, socket, flags);
}
