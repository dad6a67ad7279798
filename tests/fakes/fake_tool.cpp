// A stand-in for an outside program (PowerShell, nvidia-smi) that tests put
// first on PATH. Built once per name (FAKE_NAME). Everything it does is read
// from the folder named by TVK_FAKE_DIR:
// - it appends each argument on its own line to <name>.args, then a line "--";
// - when TVK_KEY is set, it appends its value to <name>.env;
// - it picks a key: the file name of its last argument when <that>.out,
//   <that>.err or <that>.code exists there, else <name>;
// - it waits the milliseconds in <key>.sleep (none when missing), a stand-in
//   for a program that keeps running;
// - it writes <key>.err to standard error, then <key>.out to standard output,
//   and exits with the number in <key>.code (0 when missing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string dir;

std::string path_of(const std::string& file) { return dir + "/" + file; }

bool exists(const std::string& file) { return std::ifstream(path_of(file)).good(); }

std::string read(const std::string& file) {
  std::ifstream in(path_of(file), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void append(const std::string& file, const std::string& text) {
  std::ofstream(path_of(file), std::ios::binary | std::ios::app) << text;
}

std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_all(FILE* stream, const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stream);
  fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const char* env_dir = std::getenv("TVK_FAKE_DIR");
  if (!env_dir) return 99;
  dir = env_dir;
  const std::string name = FAKE_NAME;

  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  append(name + ".args", args + "--\n");
  if (const char* key = std::getenv("TVK_KEY")) append(name + ".env", std::string(key) + "\n");

  std::string key = name;
  if (argc > 1) {
    std::string last = base_name(argv[argc - 1]);
    if (exists(last + ".out") || exists(last + ".err") || exists(last + ".code")) key = last;
  }
  std::string wait = read(key + ".sleep");
  if (!wait.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(wait.c_str())));
  write_all(stderr, read(key + ".err"));
  write_all(stdout, read(key + ".out"));
  std::string code = read(key + ".code");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
