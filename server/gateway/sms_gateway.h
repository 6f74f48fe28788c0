#pragma once

#include <functional>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// One message handed to a gateway. Its row was marked as handed over, with `token`, just before:
// what the gateway reports about it carries the token back, so an answer that comes late can
// never be applied to another hand-over (or another message).
struct OutboundSms {
    qint64 messageId = 0;
    qint64 token = 0;
    QString to;      // canonical: +261 and 9 digits
    QString text;    // as the recipient reads it
    QString sender;  // the approved name, or the platform's default sender
    int segments = 1;
};

// What became of a hand-over.
struct SubmitOutcome {
    enum class Result {
        accepted,  // the operator took every part
        refused,   // the operator took no part; `reason` says why
        partial,   // the operator took `sentParts` parts, then no more; `reason` says why
        unknown,   // a part was written and its answer never came: it may or may not have gone
        returned,  // nothing was taken and nothing is lost (the operator asked to slow down):
                   // the message waits again
    };
    qint64 messageId = 0;
    qint64 token = 0;
    Result result = Result::unknown;
    int sentParts = 0;
    QString reference;  // accepted, partial: the operator's ids of the parts, for the record
    QString reason;
};

// One part the operator took, under its own id on that route: delivery receipts name that id.
struct AcceptedPart {
    QString route;
    QByteArray operatorId;
    qint64 messageId = 0;
    qint64 token = 0;
    int part = 0;  // from 0
    bool last = false;
};

// A delivery receipt for one part. A message is delivered by its last part's "delivered" and
// failed by any part's "failed"; other receipts change nothing.
struct PartReceipt {
    enum class Outcome { none, delivered, failed };
    QString route;
    QByteArray operatorId;
    Outcome outcome = Outcome::none;
    QString stat;     // the operator's own word for it
    quint64 ack = 0;  // given back to `acknowledge` once the receipt is stored
};

// A message a handset sent (mobile-originated), or one part of a concatenated one, as the
// gateway read it. A part carries its place in the whole; the server joins the parts.
struct InboundSms {
    QString route;
    QString from;  // the handset's number as the operator wrote it (international or national)
    QString to;    // the address the handset wrote to: a sender name, a number or a short code
    QString text;
    int reference = -1;  // concatenated: the reference shared by the parts (-1: a whole message)
    int total = 1;       // concatenated: how many parts, and this one's place from 1
    int part = 1;
    // Names the PDU as it came: a centre that sends it again sends the same octets.
    QByteArray fingerprint;
    quint64 ack = 0;  // given back to `acknowledge` once stored (0: nothing to answer)
    // The link session it came on ("": the gateway says nothing of it) and its number there, in
    // the order messages came: what tells a redelivery from the same words sent again
    // (`SmsGateway::answersRead`).
    QString session;
    qint64 serial = 0;
};

// Where a gateway takes the messages it sends: the waiting rows of the database. A message is
// taken at the moment it is written to the operator, so nothing waits inside a gateway and a
// stop or a crash leaves every message that did not go waiting.
class OutboundSource {
public:
    virtual ~OutboundSource() = default;
    // Up to `limit` waiting messages of `route`, oldest first, each marked as handed over.
    virtual QList<OutboundSms> take(const QString& route, int limit) = 0;
};

// The way out to the handsets. The server owns the queue (the message rows); a gateway takes
// what it can send when it can send it and reports back, asynchronously, on the server's thread.
class SmsGateway : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The route that sends to `number` (a bind's name), or "" when none does.
    virtual QString route(const QString& number) const = 0;
    // Every route of the gateway.
    virtual QStringList routes() const = 0;
    // Whether `route` can send now (an operator's link is bound); waiting messages of a route
    // that cannot send are refused after `maxWaitSeconds`.
    virtual bool isAvailable(const QString& route) const { return routes().contains(route); }
    virtual qint64 maxWaitSeconds(const QString& route) const {
        Q_UNUSED(route);
        return 6 * 3600;
    }
    // How long a receipt is awaited for a message the operator took.
    virtual int receiptWaitHours(const QString& route) const {
        Q_UNUSED(route);
        return 72;
    }

    // Where messages are taken from (none: nothing is taken any more).
    virtual void setSource(OutboundSource* source) { m_source = source; }
    OutboundSource* source() const { return m_source; }
    // Messages wait for `route`: a route that can send takes them.
    virtual void wake(const QString& route) = 0;
    // Receipts and inbound messages reported with these acks are stored: the operator may be told.
    virtual void acknowledge(const QList<quint64>& acks) { Q_UNUSED(acks); }
    // Parts taken before the server last started, still awaiting their receipt (route and
    // operator id), for a gateway that reports them itself.
    virtual void adopt(const QList<AcceptedPart>& parts) { Q_UNUSED(parts); }
    // Settles what the gateway holds (parts written without an answer become unknown, a message
    // whose later parts cannot go is partial) and closes its links; nothing is taken afterwards.
    virtual void stop() {}
    // A short account of the gateway's state for an administrator.
    virtual QJsonValue state() const { return QJsonValue(); }

    // Several instances share the database: each operator link is held by one of them at a time
    // (`tryHold` takes it unless another holds it); `linksLost` says which this one no longer
    // holds. Without it, every link is this instance's.
    struct Ownership {
        std::function<bool(const QString& link)> tryHold;
        std::function<void(const QString& link)> release;
    };
    virtual void setOwnership(Ownership ownership) { Q_UNUSED(ownership); }
    virtual void linksLost(const QStringList& links) { Q_UNUSED(links); }
    // Whether this instance sends for `route`; the holder of a route's link alone sends its
    // messages and refuses those that waited too long.
    virtual bool holds(const QString& route) const {
        Q_UNUSED(route);
        return true;
    }

Q_SIGNALS:
    void submitted(const SubmitOutcome& outcome);
    void partAccepted(const AcceptedPart& part);
    void received(const PartReceipt& receipt);
    // A message from a handset; acknowledged (its ack) once stored.
    void inbound(const InboundSms& sms);
    // The operator certainly read our answers to the messages of link `session` up to number
    // `serial` (it answered something written after them). A centre sends again only what it may
    // not have had an answer for: a message of an ended session beyond that number.
    void answersRead(const QString& session, qint64 serial);

private:
    OutboundSource* m_source = nullptr;
};
