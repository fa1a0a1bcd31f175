//
// child_process.h
//
// Starting a real program from a test and watching it: its console output
// goes to a file, its exit is waited for with a deadline, signals go to its
// process id, and whatever is still running when the object goes is killed.
//
// Also the waiting helpers every end-to-end test needs: wait until a file
// holds a text, until a condition holds, until a process id is gone. None of
// them sleeps longer than one short poll interval at a time.
//

#ifndef QX_TEST_CHILD_PROCESS_H
#define QX_TEST_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_files.h"

namespace qx_test {

// How long end-to-end waits are allowed to take by default: several control
// passes of 5 s each.
constexpr std::chrono::milliseconds QX_DEFAULT_WAIT{30000};

// A program started by a test. Standard output and standard error both go to
// one output file; standard input reads /dev/null. The child starts with an
// empty signal mask and default signal dispositions, whatever the test
// process has set. The destructor kills (SIGKILL) and reaps a child that still
// runs, so a failing test never leaves a program behind.
class ChildProcess
{
public:
	// An object that has started nothing yet.
	ChildProcess();

	// Kills and reaps the child when it still runs; removes the output file
	// unless it was given by the caller.
	~ChildProcess();

	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator = (const ChildProcess&) = delete;

	// Starts executable with args (argv[0] is the executable itself) and the
	// environment of the test process plus env (a value replaces a variable
	// of the same name). working_dir, when not empty, becomes the child's
	// current directory. output_path, when not empty, is the file that
	// receives the console output (truncated); otherwise a temporary file is
	// used. Raises std::runtime_error when the process cannot be started or
	// a child was already started.
	void start(const std::string& executable, const std::vector<std::string>& args,
		const std::map<std::string, std::string>& env = {},
		const std::string& working_dir = "", const std::string& output_path = "");

	// The child's process id; 0 before start.
	pid_t pid() const;

	// True while the child has been started and has not been reaped.
	bool running();

	// Waits until the child ends or timeout passes; true when it ended (its
	// exit code is then available).
	bool waitExit(std::chrono::milliseconds timeout = QX_DEFAULT_WAIT);

	// The exit status of an ended child; 128 + the signal number when a
	// signal ended it; -1 while it runs or before start.
	int exitCode() const;

	// True when the ended child was ended by a signal.
	bool killedBySignal() const;

	// Sends sig to the child's process id; false when it has already ended or
	// the signal cannot be sent.
	bool sendSignal(int sig);

	// Sends SIGTERM and waits for the end; sends SIGKILL when the child is
	// still there after timeout. The exit code of the ending.
	int terminate(std::chrono::milliseconds timeout = QX_DEFAULT_WAIT);

	// The path of the console-output file.
	const std::string& outputPath() const;

	// Everything the child has written to its console so far.
	std::string output() const;

	// Waits until the console output holds text at or after byte offset
	// from; the offset just behind the match, or std::string::npos on
	// timeout (also when the child ended without writing it).
	std::size_t waitOutput(const std::string& text,
		std::chrono::milliseconds timeout = QX_DEFAULT_WAIT, std::size_t from = 0);

private:
	// Reaps the child without waiting when it has ended.
	void poll();

	pid_t       m_pid;
	bool        m_reaped;
	int         m_status;
	std::string m_output_path;
	bool        m_own_output;
};

// Starts a program that may refuse to run beside another instance of itself
// (a machine-wide lock held by another test run): calls start_child on a
// fresh ChildProcess, waits until the program has ended or got past the lock
// (past_lock returns true), and while it ended with refusal on its console,
// starts it again 500 ms later, for up to patience in all. child holds the
// last attempt.
void startPastLock(std::unique_ptr<ChildProcess>& child,
	const std::function<void(ChildProcess&)>& start_child, const std::function<bool()>& past_lock,
	const std::string& refusal, std::chrono::milliseconds patience = std::chrono::milliseconds(60000));

// Waits until the file at path holds text at or after byte offset from; the
// offset just behind the first such match, or std::string::npos on timeout.
std::size_t waitForText(const std::string& path, const std::string& text,
	std::chrono::milliseconds timeout = QX_DEFAULT_WAIT, std::size_t from = 0);

// How often text occurs in the file at path at or after byte offset from.
std::size_t countText(const std::string& path, const std::string& text, std::size_t from = 0);

// waitUntil with the end-to-end default timeout.
bool waitFor(const std::function<bool()>& condition,
	std::chrono::milliseconds timeout = QX_DEFAULT_WAIT);

// True while a process of that id exists (also a zombie of another parent).
bool processExists(pid_t pid);

// Waits until no process of that id exists; true when it is gone.
bool waitProcessGone(pid_t pid, std::chrono::milliseconds timeout = QX_DEFAULT_WAIT);

// The id of a process that cannot run (the kernel's pid_max, which no
// process is given); -1 when the limit cannot be read.
pid_t goneProcessId();

} // namespace qx_test

#endif // QX_TEST_CHILD_PROCESS_H
