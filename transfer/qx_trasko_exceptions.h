//
// qx_trasko_exceptions.h
//
// The transfer exceptions: protocol and socket failures of the transfer code,
// told apart from the framework's own exceptions by their class.
//

#ifndef QX_TRASKO_EXCEPTIONS_H
#define QX_TRASKO_EXCEPTIONS_H

#include "Poco/Exception.h"
#include "Poco/Net/NetException.h"

// A received message is malformed or carries an unexpected code, or a
// received status is wrong or missing.
POCO_DECLARE_EXCEPTION(, ReceivingStatusException, Poco::Exception)

// A send transferred fewer bytes than asked.
POCO_DECLARE_EXCEPTION(, SendingDataException, Poco::Exception)

// Sending a status failed; part of the family, not raised by the system.
POCO_DECLARE_EXCEPTION(, SendingStatusException, Poco::Exception)

// Receiving data failed; part of the family, not raised by the system.
POCO_DECLARE_EXCEPTION(, ReceivingDataException, Poco::Exception)

// Another connection of the same program is receiving the same target path.
POCO_DECLARE_EXCEPTION(, FileIsReceivingAlready, Poco::Exception)

// No status became readable within the sender's wait.
POCO_DECLARE_EXCEPTION(, SockReadStatusException, Poco::Net::NetException)

// The socket did not accept data within the wait for write readiness.
POCO_DECLARE_EXCEPTION(, SockWriteStatusException, Poco::Net::NetException)

#endif // QX_TRASKO_EXCEPTIONS_H
