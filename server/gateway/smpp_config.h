#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// One bind to an operator's SMS centre, as the settings file describes it.
struct SmppBindConfig {
    QString name;  // letters, digits, "_" and "-": it prefixes the message references
    QString host;
    quint16 port = 0;
    QString systemId;
    QString passwordEnv;  // the environment variable that holds the password
    QString password;     // read from it at start; never in the file, never logged
    QString systemType;
    int window = 10;       // submit_sm awaiting their answer at most
    int rate = 100;        // submit_sm per second at most
    QStringList prefixes;  // canonical number prefixes ("+26132"); none: every number left
    std::optional<quint8> sourceTon;  // chosen from the sender when not given
    std::optional<quint8> sourceNpi;
    quint8 destTon = 1;
    quint8 destNpi = 1;
    int enquireLinkS = 30;  // enquire_link interval; no answer by the next one = dead link
    double reconnectS = 1;  // first back-off after a lost or refused bind, doubled up to a minute
    double timeoutS = 30;   // how long an answer is awaited
    qint64 maxWaitS = 6 * 3600;  // how long a message waits for this bind before it is refused
    int receiptWaitH = 72;       // how long a receipt is awaited before it stops being followed
};

// The binds of --smpp-config, and which one takes a number.
struct SmppConfig {
    QList<SmppBindConfig> binds;

    // Reads the JSON file; passwords come from the environment. Answers the configuration, or one
    // line naming the key at fault.
    static std::variant<SmppConfig, QString> load(const QString& path);
    static std::variant<SmppConfig, QString> parse(const QByteArray& json);

    // The bind with the longest prefix of `number`, else the one without prefixes; -1 when no
    // bind takes it.
    int route(const QString& number) const;
};
