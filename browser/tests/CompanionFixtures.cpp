#include "browser/tests/CompanionFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "browser/NativeFrame.h"

namespace clipwarden::browser::testing {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

HostRun RunHost(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment,
                const std::vector<std::string>& wrapper) {
  std::vector<std::string> command = wrapper;
  command.push_back(CLIPWARDEN_BROWSER_HOST);
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(std::move(command), input, environment);
}

HostRun RunProgram(std::vector<std::string> command, const std::string& input,
                   const std::vector<std::string>& environment) {
  testsupport::TempDir io;
  const std::filesystem::path in = io.Path() / "in";
  const std::filesystem::path out = io.Path() / "out";
  const std::filesystem::path err = io.Path() / "err";
  std::ofstream(in, std::ios::binary) << input;
  std::vector<std::string> variables = environment;
  bool has_path = false;
  for (const std::string& variable : variables)
    has_path = has_path || variable.starts_with("PATH=");
  const char* path = std::getenv("PATH");
  if (!has_path)
    variables.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));

  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The files are opened by the test, so that a host of another user can
  // still read and write them.
  const int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  HostRun run;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

std::vector<std::string> FrameBodies(const std::string& stream) {
  std::vector<std::string> bodies;
  FrameDecoder decoder;
  decoder.Feed(stream);
  while (auto event = decoder.Next()) bodies.push_back(event->body);
  if (decoder.InsideFrame()) bodies.push_back("<cut>");
  return bodies;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReportBody(const std::string& url, const std::string& extra_fields) {
  return R"({"type":"report","url":")" + url +
         R"(","method":"GET","status":200,"content_type":"video/mp4","size":100,)"
         R"("page_url":"https://site.test/watch","referer":"https://site.test/",)"
         R"("user_agent":"Browser/1","time":1700000000000)" +
         extra_fields + "}";
}

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory(error)) files.push_back(it->path());
  }
  return files;
}

bool AnyFileHolds(const std::filesystem::path& folder, const std::string& text) {
  for (const std::filesystem::path& file : FilesUnder(folder)) {
    if (std::filesystem::is_regular_file(file) && ReadFile(file).find(text) != std::string::npos)
      return true;
  }
  return false;
}

CompanionListener::Callbacks ListenerRecord::Callbacks() {
  return {
      [this](const CompanionReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.push_back(report);
        changed_.notify_all();
      },
      [this](bool connected) {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_.push_back(connected);
        changed_.notify_all();
      },
      [this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(line);
        changed_.notify_all();
      },
  };
}

template <typename Done>
bool ListenerRecord::Wait(Done done) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(60), done);
}

bool ListenerRecord::WaitForReports(std::size_t count) {
  return Wait([&] { return reports_.size() >= count; });
}

bool ListenerRecord::WaitForConnected(bool connected) {
  return Wait([&] { return !connected_.empty() && connected_.back() == connected; });
}

bool ListenerRecord::WaitForNotice(const std::string& part) {
  return Wait([&] {
    for (const std::string& line : notices_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

std::vector<CompanionReport> ListenerRecord::Reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::vector<std::string> ListenerRecord::Notices() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

}  // namespace clipwarden::browser::testing
