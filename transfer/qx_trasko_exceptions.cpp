//
// qx_trasko_exceptions.cpp
//
// The transfer exceptions.
//

#include "qx_trasko_exceptions.h"

#include <typeinfo>

// Each macro defines the constructors, copying, name() with the quoted text, className() from
// typeid (hence <typeinfo>), clone() and rethrow() of one class. The two socket classes derive
// from Poco::Net::NetException, so a handler of that class or of Poco::IOException catches them
// too.
POCO_IMPLEMENT_EXCEPTION(ReceivingStatusException, Poco::Exception, "Receiving Status Exception")
POCO_IMPLEMENT_EXCEPTION(SendingDataException, Poco::Exception, "Sending Data Exception")
POCO_IMPLEMENT_EXCEPTION(SendingStatusException, Poco::Exception, "Sending Status Exception")
POCO_IMPLEMENT_EXCEPTION(ReceivingDataException, Poco::Exception, "Receiving Data Exception")
POCO_IMPLEMENT_EXCEPTION(FileIsReceivingAlready, Poco::Exception, "File is Receiving Already")
POCO_IMPLEMENT_EXCEPTION(SockReadStatusException, Poco::Net::NetException, "Sock Read Status Exception")
POCO_IMPLEMENT_EXCEPTION(SockWriteStatusException, Poco::Net::NetException, "Sock Write Status Exception")
