#include "storage/database_url.h"

#include <QUrl>
#include <QUrlQuery>

std::variant<DatabaseUrl, QString> DatabaseUrl::parse(const QString& text) {
    if (text.startsWith(QLatin1String("sqlite:"))) {
        QString path = text.mid(7);
        if (path.startsWith(QLatin1String("//"))) path = path.mid(2);
        if (path.isEmpty()) return QStringLiteral("the sqlite: URL names no file");
        return sqliteFile(path);
    }
    if (!text.startsWith(QLatin1String("postgresql://")) &&
        !text.startsWith(QLatin1String("postgres://")))
        return QStringLiteral("expected sqlite:PATH or postgresql://USER@HOST:PORT/DB");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return QStringLiteral("not a valid postgresql:// URL");
    DatabaseUrl db;
    db.engine = Engine::postgresql;
    db.host = url.host();
    db.port = url.port(5432);
    db.user = url.userName(QUrl::FullyDecoded);
    db.password = url.password(QUrl::FullyDecoded);
    db.name = url.path(QUrl::FullyDecoded).mid(1);
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            db.host = value;
        else if (key == QLatin1String("port"))
            db.port = value.toInt();
        else if (key == QLatin1String("user"))
            db.user = value;
        else if (key == QLatin1String("password"))
            db.password = value;
        else if (key == QLatin1String("dbname"))
            db.name = value;
        else
            db.options.append(key + u'=' + value);
    }
    if (db.name.isEmpty()) return QStringLiteral("the postgresql:// URL names no database");
    if (db.port <= 0 || db.port > 65535) return QStringLiteral("the postgresql:// URL's port");
    return db;
}

DatabaseUrl DatabaseUrl::sqliteFile(const QString& path) {
    DatabaseUrl db;
    db.path = path;
    return db;
}

DatabaseUrl DatabaseUrl::withName(const QString& other) const {
    DatabaseUrl db = *this;
    db.name = other;
    return db;
}

QString DatabaseUrl::describe() const {
    if (!isPostgres()) return path;
    const QString where = host.startsWith(u'/') ? QStringLiteral("socket %1").arg(host)
                                                : QStringLiteral("%1:%2").arg(host).arg(port);
    return QStringLiteral("postgresql database %1 on %2 as %3").arg(name, where, user);
}

QString DatabaseUrl::toString() const {
    if (!isPostgres()) return QStringLiteral("sqlite:") + path;
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    if (!password.isEmpty()) url.setPassword(password);
    QUrlQuery query;
    if (host.startsWith(u'/'))
        query.addQueryItem(QStringLiteral("host"), host);
    else
        url.setHost(host);
    url.setPort(port);
    url.setPath(u'/' + name);
    for (const QString& option : options)
        query.addQueryItem(option.section(u'=', 0, 0), option.section(u'=', 1));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
