//
// child_process.cpp
//

#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a test's child program with fork and execve, sends its console output to a file, and lets
// tests poll, signal, wait for and reap it. start builds the argument and environment arrays
// before the fork, then in the child resets the signal mask and handlers and points stdin at
// /dev/null and stdout and stderr at the output file. poll stores the wait status once the child
// is reaped, and exitCode and killedBySignal read it. The destructor kills and reaps a child that
// was never reaped, and removes an output file that start created. Free helpers wait for text in
// files, count it, and tell whether a process id still runs code.
extern char** environ;

namespace qx_test {

namespace {

// A fresh empty file in the temporary directory for console output.
std::string makeTempOutputFile()
{
	const char* tmp = std::getenv("TMPDIR");
	// Falls back to /tmp when TMPDIR is unset or empty. mkstemp rewrites the six X characters in
	// place, so it needs a writable, null-terminated buffer rather than the string.
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx_child_out.XXXXXX";
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	int fd = ::mkstemp(buffer.data());
	if (fd < 0)
		throw std::runtime_error("cannot create a temporary output file: " + std::string(std::strerror(errno)));
	::close(fd);
	// The descriptor was closed above because start reopens the file by this name and truncates
	// it.
	return std::string(buffer.data());
}

// The environment of this process with env applied, as NAME=VALUE strings.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env)
{
	std::vector<std::string> result;
	for (char** entry = environ; entry && *entry; ++entry)
	{
		std::string text(*entry);
		// The name is the text before the first '='. An entry whose name env overrides is dropped,
		// so each name appears once and takes env's value.
		std::string name = text.substr(0, text.find('='));
		if (env.find(name) == env.end())
			result.push_back(text);
	}
	for (const auto& item: env)
		result.push_back(item.first + "=" + item.second);
	return result;
}

// Pointers to the strings, null-terminated, for execve.
std::vector<char*> pointerArray(std::vector<std::string>& strings)
{
	std::vector<char*> result;
	for (auto& text: strings)
		result.push_back(&text[0]);
	result.push_back(nullptr);
	return result;
}

} // namespace


ChildProcess::ChildProcess():
	m_pid(0),
	m_reaped(false),
	m_status(0),
	m_own_output(false)
{
}


ChildProcess::~ChildProcess()
{
	// Kills and reaps a child that is still unreaped so that no zombie is left, retrying waitpid
	// when it is interrupted by a signal.
	if (m_pid > 0 && !m_reaped)
	{
		::kill(m_pid, SIGKILL);
		int status = 0;
		while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
		{
		}
	}
	// Removes only a temporary file that start made; a path passed in by the caller is left in
	// place.
	if (m_own_output && !m_output_path.empty())
		::unlink(m_output_path.c_str());
}


void ChildProcess::start(const std::string& executable, const std::vector<std::string>& args,
	const std::map<std::string, std::string>& env, const std::string& working_dir,
	const std::string& output_path)
{
	// Each object runs at most one child.
	if (m_pid > 0)
		throw std::runtime_error("ChildProcess::start: a child was started already");

	if (output_path.empty())
	{
		m_output_path = makeTempOutputFile();
		m_own_output = true;
	}
	else
	{
		m_output_path = output_path;
		m_own_output = false;
	}

	// Everything the child needs is prepared before the fork: after it only
	// async-signal-safe calls are made.
	std::vector<std::string> argv_strings;
	argv_strings.push_back(executable);
	argv_strings.insert(argv_strings.end(), args.begin(), args.end());
	std::vector<std::string> env_strings = mergedEnvironment(env);
	std::vector<char*> argv = pointerArray(argv_strings);
	std::vector<char*> envp = pointerArray(env_strings);

	// O_CLOEXEC closes these originals at execve, while the copies that dup2 makes as 0, 1 and 2
	// stay open in the child.
	int out_fd = ::open(m_output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (out_fd < 0)
		throw std::runtime_error("cannot open the output file " + m_output_path);
	int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (null_fd < 0)
	{
		::close(out_fd);
		throw std::runtime_error("cannot open /dev/null");
	}

	pid_t pid = ::fork();
	if (pid < 0)
	{
		::close(out_fd);
		::close(null_fd);
		throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
	}
	if (pid == 0)
	{
		// The child inherits the test process's blocked signals and handlers. Resetting them lets
		// SIGTERM reach the program's own handling.
		sigset_t empty;
		sigemptyset(&empty);
		::sigprocmask(SIG_SETMASK, &empty, nullptr);
		for (int sig = 1; sig < NSIG; ++sig)
			::signal(sig, SIG_DFL);
		::dup2(null_fd, STDIN_FILENO);
		::dup2(out_fd, STDOUT_FILENO);
		::dup2(out_fd, STDERR_FILENO);
		if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
			::_exit(126);
		::execve(executable.c_str(), argv.data(), envp.data());
		::_exit(127);
	}
	::close(out_fd);
	::close(null_fd);
	m_pid = pid;
	m_reaped = false;
	m_status = 0;
}


pid_t ChildProcess::pid() const
{
	return m_pid;
}


void ChildProcess::poll()
{
	if (m_pid <= 0 || m_reaped)
		return;
	int status = 0;
	// With WNOHANG, waitpid returns 0 while the child runs. Only a result equal to m_pid marks the
	// child reaped.
	pid_t result = ::waitpid(m_pid, &status, WNOHANG);
	if (result == m_pid)
	{
		m_status = status;
		m_reaped = true;
	}
}


bool ChildProcess::running()
{
	poll();
	return m_pid > 0 && !m_reaped;
}


bool ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
	if (m_pid <= 0)
		return false;
	// Polls running() until the child is reaped or the timeout passes; with no child it returns
	// false.
	return waitFor([this] { return !running(); }, timeout);
}


int ChildProcess::exitCode() const
{
	if (m_pid <= 0 || !m_reaped)
		return -1;
	if (WIFEXITED(m_status))
		return WEXITSTATUS(m_status);
	// A child ended by a signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
	if (WIFSIGNALED(m_status))
		return 128 + WTERMSIG(m_status);
	return -1;
}


bool ChildProcess::killedBySignal() const
{
	return m_pid > 0 && m_reaped && WIFSIGNALED(m_status);
}


bool ChildProcess::sendSignal(int sig)
{
	if (!running())
		return false;
	return ::kill(m_pid, sig) == 0;
}


int ChildProcess::terminate(std::chrono::milliseconds timeout)
{
	// If the child outlives SIGTERM by the timeout, SIGKILL follows with up to 5 s to reap it. If
	// the child had already ended, only its code is read.
	if (sendSignal(SIGTERM) && !waitExit(timeout))
	{
		::kill(m_pid, SIGKILL);
		waitExit(std::chrono::milliseconds(5000));
	}
	return exitCode();
}


const std::string& ChildProcess::outputPath() const
{
	return m_output_path;
}


std::string ChildProcess::output() const
{
	return readFile(m_output_path);
}


std::size_t ChildProcess::waitOutput(const std::string& text, std::chrono::milliseconds timeout,
	std::size_t from)
{
	std::size_t found = std::string::npos;
	waitFor([&] {
		// running() is checked before the output is read, so the text is still searched once in
		// output written just before the exit. The result is the offset just past the match: text
		// of 5 bytes found at 10 gives 15.
		bool ended = !running();
		std::string content = output();
		std::size_t pos = content.size() >= from ? content.find(text, from) : std::string::npos;
		if (pos != std::string::npos)
		{
			found = pos + text.size();
			return true;
		}
		return ended;
	}, timeout);
	return found;
}


void startPastLock(std::unique_ptr<ChildProcess>& child,
	const std::function<void(ChildProcess&)>& start_child, const std::function<bool()>& past_lock,
	const std::string& refusal, std::chrono::milliseconds patience)
{
	auto deadline = std::chrono::steady_clock::now() + patience;
	for (;;)
	{
		child.reset(new ChildProcess);
		start_child(*child);
		ChildProcess& current = *child;
		// Each attempt waits up to 10 s for the child to exit or get past the lock. An attempt
		// counts as refused only if the child has exited and its output holds refusal; then it
		// retries after 500 ms until the deadline. reset destroys the previous object, which kills
		// it if it is unreaped.
		waitFor([&] { return !current.running() || past_lock(); }, std::chrono::milliseconds(10000));
		bool refused = !current.running() && current.output().find(refusal) != std::string::npos;
		if (!refused || std::chrono::steady_clock::now() >= deadline)
			return;
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
	}
}


std::size_t waitForText(const std::string& path, const std::string& text,
	std::chrono::milliseconds timeout, std::size_t from)
{
	std::size_t found = std::string::npos;
	waitFor([&] {
		std::string content = readFile(path);
		if (content.size() < from)
			return false;
		std::size_t pos = content.find(text, from);
		if (pos == std::string::npos)
			return false;
		found = pos + text.size();
		return true;
	}, timeout);
	return found;
}


std::size_t countText(const std::string& path, const std::string& text, std::size_t from)
{
	// An empty text would match at the same offset forever.
	if (text.empty())
		return 0;
	std::string content = readFile(path);
	std::size_t count = 0;
	// Counts matches that do not overlap, because each search resumes past the last match: "aa" in
	// "aaaa" gives 2.
	for (std::size_t pos = content.find(text, from); pos != std::string::npos;
		pos = content.find(text, pos + text.size()))
	{
		++count;
	}
	return count;
}


bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
	return waitUntil(condition, timeout);
}


bool processExists(pid_t pid)
{
	if (pid <= 0)
		return false;
	// A zombie that nobody reaps counts as gone: it runs no code any more.
	std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
	if (stat.empty())
		return ::kill(pid, 0) == 0;
	// The state letter follows the last ')', because the command name in parentheses may itself
	// contain ')'. 'Z' and 'X' mark a zombie or dead process.
	std::size_t paren = stat.rfind(')');
	if (paren != std::string::npos && paren + 2 < stat.size())
		return stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
	return true;
}


bool waitProcessGone(pid_t pid, std::chrono::milliseconds timeout)
{
	return waitFor([pid] { return !processExists(pid); }, timeout);
}

pid_t goneProcessId()
{
	// Process ids stay below pid_max, so this one is never taken: a reaped
	// child's id could be given to a new process while a test still counts
	// on it being gone.
	std::ifstream limit("/proc/sys/kernel/pid_max");
	long pid_max = 0;
	// Returns -1 when the limit cannot be read or is out of range; callers check that the id is
	// above 0.
	if (!(limit >> pid_max) || pid_max <= 1 || pid_max > INT_MAX)
		return -1;
	return static_cast<pid_t>(pid_max);
}

} // namespace qx_test
