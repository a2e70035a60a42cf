#include "serverdatabase.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool run(QSqlDatabase &db, const QString &statement, QString *error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    *error = query.lastError().text();
    return false;
}

// Everything in which the two engines differ. The schema is written once with these words in
// braces; the stores' own statements are plain SQL that both accept.
struct Dialect {
    const char *driver;
    const char *integer; // 64-bit
    const char *real;    // IEEE double: PostgreSQL's REAL is only single precision
    const char *blob;
    const char *serial; // an integer key the database assigns
    // Run on every new connection.
    const char *onOpen[2];
    // Opens the transaction a migration runs in, keeping a second process that starts at the
    // same time from migrating too.
    const char *beginExclusive[2];
};

const Dialect sqlite{"QSQLITE",
                     "INTEGER",
                     "REAL",
                     "BLOB",
                     "INTEGER PRIMARY KEY",
                     // WAL lets the grant command and a running server share the file.
                     // synchronous=FULL makes every committed deduction survive a power cut, not
                     // only a crash of the process.
                     {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"},
                     {"BEGIN IMMEDIATE", nullptr}};
const Dialect postgres{"QPSQL",
                       "BIGINT",
                       "DOUBLE PRECISION",
                       "BYTEA",
                       "BIGSERIAL PRIMARY KEY",
                       // The defaults already wait for each commit to reach the disk. Notices
                       // ("already exists, skipping") would go to standard error.
                       {"SET client_min_messages = warning", nullptr},
                       {"BEGIN", "SELECT pg_advisory_xact_lock(7365729)"}};

const Dialect &dialectOf(ServerDatabase::Engine engine)
{
    return engine == ServerDatabase::Engine::PostgreSQL ? postgres : sqlite;
}

// In order; each entry is one schema version. An entry never changes once released: a later
// change is a new entry. IF NOT EXISTS lets version 1 adopt files made before versions were kept.
const char *const migrations[][4] = {
    // 1: accounts, their ledger and pending sign-in codes. The balance is a double: the client
    // charges fractional amounts computed in double precision, and the stored total is exactly
    // what subtracting those amounts gives. The ledger keeps each change as it arrived.
    {"CREATE TABLE IF NOT EXISTS accounts ("
     " phone TEXT PRIMARY KEY,"
     " userid TEXT NOT NULL UNIQUE,"
     " username TEXT NOT NULL,"
     " avatar TEXT NOT NULL DEFAULT '',"
     " state TEXT NOT NULL,"
     " expiry TEXT NOT NULL DEFAULT '',"
     " translate_quota {integer} NOT NULL DEFAULT 0,"
     " balance {real} NOT NULL,"
     " created_ms {integer} NOT NULL)",
     "CREATE TABLE IF NOT EXISTS ledger ("
     " id {serial},"
     " phone TEXT NOT NULL REFERENCES accounts(phone),"
     " kind TEXT NOT NULL,"
     " amount {real} NOT NULL,"
     " at_ms {integer} NOT NULL)",
     "CREATE TABLE IF NOT EXISTS codes ("
     " phone TEXT PRIMARY KEY,"
     " code_hash {blob} NOT NULL,"
     " issued_ms {integer} NOT NULL,"
     " expires_ms {integer} NOT NULL,"
     " wrong_tries {integer} NOT NULL DEFAULT 0)",
     nullptr},
    // 2: session tokens (only their hashes) and the codes sent, for the per-source limits.
    {"CREATE TABLE IF NOT EXISTS sessions ("
     " token_hash {blob} PRIMARY KEY,"
     " phone TEXT NOT NULL REFERENCES accounts(phone),"
     " last_used_ms {integer} NOT NULL)",
     "CREATE TABLE IF NOT EXISTS code_sends ("
     " id {serial},"
     " source TEXT NOT NULL,"
     " at_ms {integer} NOT NULL)",
     "CREATE INDEX IF NOT EXISTS code_sends_by_source ON code_sends (source, at_ms)",
     "CREATE INDEX IF NOT EXISTS code_sends_by_time ON code_sends (at_ms)"},
    // 3: one heartbeat row per running server, written by each health check.
    {"CREATE TABLE IF NOT EXISTS heartbeat ("
     " server TEXT PRIMARY KEY,"
     " at_ms {integer} NOT NULL)",
     nullptr, nullptr, nullptr},
    // 4: one-time links to the pricing page (only their hashes).
    {"CREATE TABLE IF NOT EXISTS pricing_links ("
     " link_hash {blob} PRIMARY KEY,"
     " phone TEXT NOT NULL,"
     " expires_ms {integer} NOT NULL)",
     nullptr, nullptr, nullptr},
};

QString inDialect(const char *statement, const Dialect &d)
{
    return QString::fromLatin1(statement)
        .replace(QLatin1String("{integer}"), QLatin1String(d.integer))
        .replace(QLatin1String("{real}"), QLatin1String(d.real))
        .replace(QLatin1String("{blob}"), QLatin1String(d.blob))
        .replace(QLatin1String("{serial}"), QLatin1String(d.serial));
}

} // namespace

QString ServerDatabase::Location::describe() const
{
    if (engine == Engine::SQLite)
        return path;
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(name);
}

std::optional<ServerDatabase::Location>
ServerDatabase::locate(const QString &url, const QString &dataDirectory, QString *error)
{
    Location where;
    if (url.isEmpty()) {
        where.path = QDir(dataDirectory).filePath(QStringLiteral("talvoro-server.sqlite"));
        return where;
    }
    if (url.startsWith(QLatin1String("postgresql://")) ||
        url.startsWith(QLatin1String("postgres://"))) {
        const QUrl parsed(url, QUrl::StrictMode);
        const QString name = parsed.path().mid(1);
        // As in libpq's addresses, ?host=/DIRECTORY names the directory of a Unix socket (and
        // ?port= the port in its file name).
        const QUrlQuery query(parsed);
        const QString socketDirectory = query.queryItemValue(QStringLiteral("host"));
        const QString host =
            socketDirectory.startsWith(QLatin1Char('/')) ? socketDirectory : parsed.host();
        if (!parsed.isValid() || host.isEmpty() || parsed.userName().isEmpty() || name.isEmpty() ||
            name.contains(QLatin1Char('/'))) {
            *error =
                QStringLiteral("a PostgreSQL address reads postgresql://USER[:PASSWORD]@HOST"
                               "[:PORT]/DATABASE or postgresql://USER@/DATABASE?host=/SOCKET-DIR");
            return std::nullopt;
        }
        where.engine = Engine::PostgreSQL;
        where.host = host;
        const int queryPort = query.queryItemValue(QStringLiteral("port")).toInt();
        where.port = parsed.port(queryPort > 0 ? queryPort : 5432);
        where.user = parsed.userName(QUrl::FullyDecoded);
        where.password = parsed.password(QUrl::FullyDecoded);
        where.name = name;
        return where;
    }
    where.path = url.startsWith(QLatin1String("sqlite:")) ? url.mid(7) : url;
    if (where.path.isEmpty() || url.contains(QLatin1String("://"))) {
        *error = QStringLiteral("unknown database address ") + url;
        return std::nullopt;
    }
    return where;
}

QSqlDatabase ServerDatabase::open(const Location &where, QString *error)
{
    static QAtomicInt counter;
    const Dialect &dialect = dialectOf(where.engine);
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(dialect.driver))) {
        *error = QStringLiteral("the Qt SQL driver %1 is not installed")
                     .arg(QLatin1String(dialect.driver));
        return {};
    }
    const QString name = QStringLiteral("talvoro-server-%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(dialect.driver), name);
    if (where.engine == Engine::SQLite) {
        const QString directory = QFileInfo(where.path).absolutePath();
        if (!QDir().mkpath(directory)) {
            *error = QStringLiteral("cannot create data directory ") + directory;
            return db;
        }
        // Made owner-only before SQLite opens it: it holds every account. SQLite gives its
        // journal files the same mode.
        const int fd = ::open(QFile::encodeName(where.path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        db.setDatabaseName(where.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setHostName(where.host);
        db.setPort(where.port);
        db.setUserName(where.user);
        db.setPassword(where.password);
        db.setDatabaseName(where.name);
        db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    }
    if (!db.open()) {
        *error = db.lastError().text();
        return db;
    }
    bool ready = true;
    for (const char *statement : dialect.onOpen) {
        if (ready && statement)
            ready = run(db, QString::fromLatin1(statement), error);
    }
    if (!ready || !migrate(db, where.engine, error))
        db.close();
    return db;
}

void ServerDatabase::close(QSqlDatabase &db)
{
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

bool ServerDatabase::answers(QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1")) && query.next();
}

bool ServerDatabase::migrate(QSqlDatabase &db, Engine engine, QString *error)
{
    const Dialect &dialect = dialectOf(engine);
    for (const char *statement : dialect.beginExclusive) {
        if (statement && !run(db, QString::fromLatin1(statement), error))
            return false;
    }
    QSqlQuery version(db);
    bool ok = run(db,
                  QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version "
                                 "(version INTEGER NOT NULL, applied_ms ") +
                      QLatin1String(dialect.integer) + QStringLiteral(" NOT NULL)"),
                  error) &&
              version.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"));
    const int current = ok && version.next() ? version.value(0).toInt() : 0;
    version.finish();
    const int latest = int(std::size(migrations));
    for (int v = current + 1; ok && v <= latest; ++v) {
        for (const char *statement : migrations[v - 1]) {
            if (statement && !(ok = run(db, inDialect(statement, dialect), error)))
                break;
        }
        QSqlQuery mark(db);
        mark.prepare(
            QStringLiteral("INSERT INTO schema_version (version, applied_ms) VALUES (?, ?)"));
        mark.addBindValue(v);
        mark.addBindValue(QDateTime::currentMSecsSinceEpoch());
        if (ok && !(ok = mark.exec()))
            *error = mark.lastError().text();
    }
    if (!ok && error->isEmpty())
        *error = version.lastError().text();
    if (ok && current > latest) {
        *error = QStringLiteral("the database was made by a newer talvoro-server (schema %1)")
                     .arg(current);
        ok = false;
    }
    QString ignored;
    return run(db, QString::fromLatin1(ok ? "COMMIT" : "ROLLBACK"), ok ? error : &ignored) && ok;
}
