#pragma once

#include <QString>

#include "protocol/phone_number.h"

// The server's side of the phone rule (protocol/phone_number.h): `canonical` answers the
// canonical form of a Malagasy mobile number, or nothing.
namespace phone {

// The canonical form, or a DomainError (invalid) "Numéro invalide : " + the number as sent.
QString require(const QString& number);

}  // namespace phone
