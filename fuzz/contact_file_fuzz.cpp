// Arbitrary bytes as a contacts file: parsed (CSV or vCard, whatever the encoding), its first
// line taken as titles and back, and counted with every choice of columns. The parser may refuse
// with contactfile::Error; nothing else may escape or crash.
#include "utils/contact_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        contactfile::Table table = contactfile::parse(bytes);
        const QSet<QString> existing{QStringLiteral("+261341234567")};
        for (int name = -1; name < std::min(table.columnCount(), 4); ++name)
            for (int phone = -1; phone < std::min(table.columnCount(), 4); ++phone) {
                contactfile::Columns columns;
                columns.full = name;
                if (phone >= 0) columns.phones = {phone, (phone + 1) % table.columnCount()};
                contactfile::analyse(table, columns, existing);
            }
        contactfile::setHeader(table, !table.hasHeader);
        contactfile::analyse(table, table.columns, existing);
        contactfile::setHeader(table, !table.hasHeader);
    } catch (const contactfile::Error&) {
    }
    return 0;
}
