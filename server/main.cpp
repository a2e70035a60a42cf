#include "accountstore.h"
#include "demopacer.h"
#include "phonenumber.h"
#include "serverclock.h"
#include "serverdatabase.h"
#include "serverlog.h"
#include "signalwatcher.h"
#include "talvoroserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "talvoro-server: %s\n", qPrintable(message));
}

int grant(const QString &database, const QString &dataDirectory, const QStringList &args,
          double startingBalance)
{
    if (args.size() != 3) {
        fail(QStringLiteral("usage: talvoro-server grant PHONE AMOUNT"));
        return 2;
    }
    const auto phone = PhoneNumber::normalized(args.at(1));
    bool ok = false;
    const double amount = args.at(2).toDouble(&ok);
    if (!phone || !ok || !std::isfinite(amount) || amount <= 0) {
        fail(QStringLiteral("grant needs a phone number and a positive amount"));
        return 2;
    }
    QString error;
    const auto where = ServerDatabase::locate(database, dataDirectory, &error);
    QSqlDatabase db = where ? ServerDatabase::open(*where, &error) : QSqlDatabase();
    if (!db.isOpen()) {
        fail(error);
        return 1;
    }
    int status = 1;
    {
        ServerClock clock;
        AccountStore accounts(db, clock, startingBalance);
        if (accounts.grant(*phone, amount) == AccountStore::Change::Done) {
            const auto account = accounts.byPhone(*phone);
            ServerLog::always({QStringLiteral("granted"), *phone, QString::number(amount, 'g', 17),
                               QStringLiteral("balance=") +
                                   QString::number(account ? account->balance : 0, 'g', 17)});
            status = 0;
        } else {
            fail(QStringLiteral("could not update the account of ") + *phone);
        }
    }
    ServerDatabase::close(db);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvoro-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Talvoro backend service.\n"
                       "  talvoro-server [options]               serve\n"
                       "  talvoro-server grant PHONE AMOUNT      top up an account"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on (default 8765); 0 picks a free one."),
        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption dataOption(
        QStringLiteral("data-dir"),
        QStringLiteral("Directory for the database and pictures (default %1).")
            .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
        QStringLiteral("path"), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QCommandLineOption levelOption(QStringLiteral("log-level"),
                                         QStringLiteral("error, warning, info (default) or debug."),
                                         QStringLiteral("level"), QStringLiteral("info"));
    const QCommandLineOption balanceOption(
        QStringLiteral("starting-balance"),
        QStringLiteral("Balance of an account created by its first sign-in (default 500)."),
        QStringLiteral("units"), QStringLiteral("500"));
    const QCommandLineOption demoIntervalOption(
        QStringLiteral("demo-interval"),
        QStringLiteral("Milliseconds between two pieces of a demo answer (default %1).")
            .arg(DemoPacer::defaultIntervalMs),
        QStringLiteral("ms"), QString::number(DemoPacer::defaultIntervalMs));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("sqlite:PATH, a file path or postgresql://USER[:PASS]@HOST[:PORT]/DB "
                       "(default: TALVORO_DATABASE, else talvoro-server.sqlite in the data "
                       "directory)."),
        QStringLiteral("url"));
    const QCommandLineOption requireTokenOption(
        QStringLiteral("require-token"),
        QStringLiteral("Require a session token on loopback too (always required on any other "
                       "address); use it behind a reverse proxy on this machine."));
    const QCommandLineOption meterOption(
        QStringLiteral("meter"),
        QStringLiteral("Charge each chat and picture request to its account here, with the "
                       "client's prices, instead of the client reporting its charges "
                       "(deduct_quota then only answers); the model endpoints then need a "
                       "session token."));
    const QCommandLineOption smsOption(
        QStringLiteral("sms-command"),
        QStringLiteral("Command that delivers a sign-in code, run with the phone number and the "
                       "code as its last two arguments (default: TALVORO_SMS_COMMAND, else the "
                       "code is printed)."),
        QStringLiteral("command"));
    const QCommandLineOption publicHostOption(
        QStringLiteral("public-host"),
        QStringLiteral("A name clients reach the server by besides its listen address, e.g. "
                       "behind a reverse proxy; may be given more than once."),
        QStringLiteral("name"));
    const QCommandLineOption secretOption(
        QStringLiteral("secret-file"),
        QStringLiteral("File with the server secret, created (mode 0600) when absent (default: "
                       "\"secret\" in the data directory)."),
        QStringLiteral("path"));
    const TalvoroServer::Options defaults;
    const QCommandLineOption maxChargeOption(
        QStringLiteral("max-charge"),
        QStringLiteral("The most one deduction may take (default %1).").arg(defaults.maxCharge),
        QStringLiteral("units"), QString::number(defaults.maxCharge));
    const QCommandLineOption maxConnectionsOption(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections served at once; more are turned away (default %1).")
            .arg(defaults.limits.maxConnections),
        QStringLiteral("count"), QString::number(defaults.limits.maxConnections));
    const QCommandLineOption perAddressOption(
        QStringLiteral("max-connections-per-address"),
        QStringLiteral("Connections served at once from one address (default %1); behind a "
                       "reverse proxy on this machine all share its address.")
            .arg(defaults.limits.maxConnectionsPerAddress),
        QStringLiteral("count"), QString::number(defaults.limits.maxConnectionsPerAddress));
    const QCommandLineOption retentionOption(
        QStringLiteral("image-retention-days"),
        QStringLiteral("Days a generated picture is kept for the client to fetch (default %1).")
            .arg(defaults.imageRetentionDays),
        QStringLiteral("days"), QString::number(defaults.imageRetentionDays));
    const QCommandLineOption codesPerSourceOption(
        QStringLiteral("codes-per-source"),
        QStringLiteral("Sign-in codes per source address per hour (default %1).")
            .arg(defaults.codeLimits.perSource),
        QStringLiteral("count"), QString::number(defaults.codeLimits.perSource));
    const QCommandLineOption codesPerHourOption(
        QStringLiteral("codes-per-hour"),
        QStringLiteral("Sign-in codes per hour in all (default %1).")
            .arg(defaults.codeLimits.total),
        QStringLiteral("count"), QString::number(defaults.codeLimits.total));
    // For tests that must not wait half a minute.
    QCommandLineOption idleTimeoutOption(QStringLiteral("idle-timeout"), QString(),
                                         QStringLiteral("ms"),
                                         QString::number(defaults.limits.idleTimeout.count()));
    QCommandLineOption requestTimeoutOption(
        QStringLiteral("request-timeout"), QString(), QStringLiteral("ms"),
        QString::number(defaults.limits.requestTimeout.count()));
    idleTimeoutOption.setFlags(QCommandLineOption::HiddenFromHelp);
    requestTimeoutOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({listenOption,       portOption,           dataOption,
                       databaseOption,     levelOption,          balanceOption,
                       demoIntervalOption, requireTokenOption,   meterOption,
                       smsOption,          maxConnectionsOption, perAddressOption,
                       retentionOption,    codesPerSourceOption, codesPerHourOption,
                       maxChargeOption,    publicHostOption,     secretOption,
                       idleTimeoutOption,  requestTimeoutOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("\"grant\" PHONE AMOUNT, or nothing to serve."));
    parser.process(app);

    ServerLog::Level level;
    if (!ServerLog::parseLevel(parser.value(levelOption), &level)) {
        fail(QStringLiteral("unknown log level ") + parser.value(levelOption));
        return 2;
    }
    ServerLog::setLevel(level);
    bool ok = false;
    const double startingBalance = parser.value(balanceOption).toDouble(&ok);
    if (!ok || !std::isfinite(startingBalance) || startingBalance < 0) {
        fail(QStringLiteral("--starting-balance needs a number of at least 0"));
        return 2;
    }
    const int demoIntervalMs = parser.value(demoIntervalOption).toInt(&ok);
    if (!ok || demoIntervalMs < 0 || demoIntervalMs > 10000) {
        fail(QStringLiteral("--demo-interval needs a number of milliseconds from 0 to 10000"));
        return 2;
    }
    const QString dataDirectory = parser.value(dataOption);
    // From the environment, a password need not appear in the process list.
    const QString database = parser.isSet(databaseOption)
                                 ? parser.value(databaseOption)
                                 : qEnvironmentVariable("TALVORO_DATABASE");

    const QStringList args = parser.positionalArguments();
    if (!args.isEmpty() && args.first() == u"grant")
        return grant(database, dataDirectory, args, startingBalance);
    if (!args.isEmpty()) {
        fail(QStringLiteral("unknown command ") + args.first());
        return 2;
    }

    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        fail(QStringLiteral("--port needs a number from 0 to 65535"));
        return 2;
    }
    const QHostAddress address(parser.value(listenOption));
    if (address.isNull()) {
        fail(QStringLiteral("--listen needs an IP address"));
        return 2;
    }

    TalvoroServer::Options options;
    options.maxCharge = parser.value(maxChargeOption).toDouble(&ok);
    if (!ok || !std::isfinite(options.maxCharge) || options.maxCharge <= 0) {
        fail(QStringLiteral("--max-charge needs a positive number"));
        return 2;
    }
    const std::pair<const QCommandLineOption &, int *> counts[] = {
        {maxConnectionsOption, &options.limits.maxConnections},
        {perAddressOption, &options.limits.maxConnectionsPerAddress},
        {retentionOption, &options.imageRetentionDays},
        {codesPerSourceOption, &options.codeLimits.perSource},
        {codesPerHourOption, &options.codeLimits.total}};
    for (const auto &[option, target] : counts) {
        *target = parser.value(option).toInt(&ok);
        if (!ok || *target < 1) {
            fail(QStringLiteral("--%1 needs a whole number of at least 1").arg(option.names()[0]));
            return 2;
        }
    }
    const std::pair<const QCommandLineOption &, std::chrono::milliseconds *> times[] = {
        {idleTimeoutOption, &options.limits.idleTimeout},
        {requestTimeoutOption, &options.limits.requestTimeout}};
    for (const auto &[option, target] : times) {
        *target = std::chrono::milliseconds(parser.value(option).toInt(&ok));
        if (!ok || target->count() < 1) {
            fail(QStringLiteral("--%1 needs a number of milliseconds").arg(option.names()[0]));
            return 2;
        }
    }
    options.dataDirectory = dataDirectory;
    options.database = database;
    options.requireToken = parser.isSet(requireTokenOption);
    options.meter = parser.isSet(meterOption);
    options.publicHosts = parser.values(publicHostOption);
    options.secretFile = parser.value(secretOption);
    options.smsCommand = parser.isSet(smsOption) ? parser.value(smsOption)
                                                 : qEnvironmentVariable("TALVORO_SMS_COMMAND");
    options.startingBalance = startingBalance;
    options.providers = ProviderConfig::fromEnvironment();
    options.demoIntervalMs = demoIntervalMs;
    TalvoroServer server(options);
    QString error;
    if (!server.open(&error)) {
        fail(QStringLiteral("cannot open the database ") + error);
        return 1;
    }
    if (server.listen(address, quint16(port)) == 0) {
        fail(QStringLiteral("cannot listen on ") + address.toString() + QLatin1Char(':') +
             QString::number(port));
        return 1;
    }

    SignalWatcher signals_;
    // Requests under way finish (a deduction is never cut in half: each one runs to its commit
    // inside one turn of the event loop); a second signal does not wait for them.
    int exitStatus = 0;
    QObject::connect(
        &signals_, &SignalWatcher::terminationRequested, &app,
        [&server, asked = false](int number) mutable {
            ServerLog::info({QStringLiteral("shutting down on signal"), QString::number(number)});
            if (std::exchange(asked, true))
                QCoreApplication::quit();
            server.stop(std::chrono::seconds(10));
        });
    // A failure status, so that a service manager starts the server again.
    QObject::connect(&server, &TalvoroServer::databaseLost, &app, [&server, &exitStatus] {
        exitStatus = 1;
        server.stop(std::chrono::seconds(10));
    });
    QObject::connect(&server, &TalvoroServer::stopped, &app,
                     [&exitStatus] { QCoreApplication::exit(exitStatus); });

    // The first line: other programs read the chosen port from it.
    ServerLog::always({QStringLiteral("listening"), server.origin()});
    ServerLog::info({QStringLiteral("data directory"), dataDirectory});
    ServerLog::info({QStringLiteral("session tokens"), server.requiresToken()
                                                           ? QStringLiteral("required")
                                                           : QStringLiteral("not required")});
    const ProviderConfig &p = options.providers;
    ServerLog::info({QStringLiteral("providers"),
                     QStringLiteral("openai=") + (p.openAI.configured ? "upstream" : "demo"),
                     QStringLiteral("anthropic=") + (p.anthropic.configured ? "upstream" : "demo"),
                     QStringLiteral("gemini=") + (p.gemini.configured ? "upstream" : "demo"),
                     QStringLiteral("image=") + (p.image.configured ? "upstream" : "built-in")});
    const int status = app.exec();
    ServerLog::info({QStringLiteral("stopped")});
    return status;
}
