//
// qx_trasko_recv_state.h
//
// The states of a connection receiver and the one table of their changes:
// what each receive step processed moves the receiver from one state to the
// next, and each state says what the next step expects.
//

#ifndef QX_TRASKO_RECV_STATE_H
#define QX_TRASKO_RECV_STATE_H

// Where a connection receiver stands between two receive steps.
enum class QXReceiverState
{
	awaiting_code,  // between files: the next bytes start a message
	file_announced, // a header was accepted; the file's first bytes are due
	receiving_data, // some of the file's bytes have come and more are due
	data_complete,  // every announced byte has come; the end of file is due
	file_ended,     // an end of file was accepted; the next bytes start a message
	batch_ended,    // the end of batch was accepted: the connection ends
	failed          // something was refused or went wrong: the connection ends
};

// What one receive step processed.
enum class QXReceiverEvent
{
	none,       // nothing: a silence, or the server stops
	header,     // an accepted header
	piece,      // file bytes that leave the file short
	last_piece, // file bytes that complete the file
	file_end,   // an accepted end of file
	batch_end,  // an accepted end of batch
	refusal     // a refused message, or a failure
};

// What a state means for the next receive step.
struct QXReceiverStateTraits
{
	char code;       // the transfer code that the log lines show for it
	char status;     // the status that the receiver sends in it
	bool data;       // the next bytes are the file's, not a message
	bool wait_first; // the step waits for readable bytes before it receives
	bool file_open;  // a file is being received
	bool ends;       // the connection ends
};

// The traits of state.
const QXReceiverStateTraits& qx_receiver_state_traits(QXReceiverState state);

// The state after a step in state processed event: none keeps the state,
// refusal and every event that state does not expect lead to failed, and
// batch_ended and failed are never left.
QXReceiverState qx_receiver_next_state(QXReceiverState state, QXReceiverEvent event);

// True when event is answered with a status: an accepted header, end of
// file or end of batch.
bool qx_receiver_event_answered(QXReceiverEvent event);

#endif // QX_TRASKO_RECV_STATE_H
