#pragma once

#include <QSqlDatabase>
#include <QString>

#include <optional>

// Where the server keeps accounts, their ledger, sign-in codes and sessions: an embedded SQLite
// file (the default, in WAL mode so `talvoro-server grant` can write while a server runs) or a
// PostgreSQL database that several server processes share. Both get the same tables, created and
// upgraded by the migrations here; the SQL the stores run is the same on both engines.
class ServerDatabase {
public:
    enum class Engine { SQLite, PostgreSQL };

    struct Location {
        Engine engine = Engine::SQLite;
        QString path; // SQLite
        QString host; // PostgreSQL, from here on
        int port = 5432;
        QString user;
        QString password;
        QString name;
        // For messages: the address without its password.
        QString describe() const;
    };

    // "sqlite:PATH", a plain file path or "postgresql://USER[:PASS]@HOST[:PORT]/DB"; an empty
    // `url` is "talvoro-server.sqlite" in `dataDirectory`. nullopt (and `error` set) when the
    // address cannot be used.
    static std::optional<Location> locate(const QString &url, const QString &dataDirectory,
                                          QString *error);

    // Opens the database under a connection name of its own and brings its tables up to date.
    // On failure the returned database is not open and `error` says why.
    static QSqlDatabase open(const Location &where, QString *error);
    static void close(QSqlDatabase &db);

    // Whether the database answers a trivial query.
    static bool answers(QSqlDatabase &db);

private:
    static bool migrate(QSqlDatabase &db, Engine engine, QString *error);
};
