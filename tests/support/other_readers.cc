#include "tests/support/other_readers.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/dovecot_server.h"
#include "tests/support/run_program.h"

namespace fennrow::testing {
namespace fs = std::filesystem;
namespace {

// Writes one Message-ID a line to the file named last on its command line.
constexpr const char* kMailbox = R"py(
import mailbox, sys
with open(sys.argv[2], "w") as out:
    for message in mailbox.mbox(sys.argv[1], create=False):
        out.write((message["Message-ID"] or "").strip() + "\n")
)py";

constexpr const char* kImap = R"py(
import email, imaplib, sys
imap = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
imap.login("alice", sys.argv[2])
status, data = imap.select("INBOX", readonly=True)
count = int(data[0])
with open(sys.argv[3], "w") as out:
    if count:
        status, data = imap.fetch("1:%d" % count, "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
        for part in data:
            if isinstance(part, tuple):
                header = email.message_from_bytes(part[1])
                out.write((header["Message-ID"] or "").strip() + "\n")
imap.logout()
)py";

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> RunReader(const std::vector<std::string>& args, const fs::path& result) {
  const ProgramRun run = RunProgram(args, true);
  if (run.status != 0) throw std::runtime_error(args[0] + " " + args[1].substr(0, 40) + "... failed:\n" + run.output);
  return Lines(result);
}

}  // namespace

bool PythonInstalled() { return RunProgram({"python3", "-c", "import mailbox, imaplib"}, false).status == 0; }

std::vector<std::string> MessageIdsByPython(const fs::path& file) {
  const fs::path result = fs::path(file.string() + ".python-ids");
  std::vector<std::string> ids = RunReader({"python3", "-c", kMailbox, file.string(), result.string()}, result);
  fs::remove(result);
  return ids;
}

std::vector<std::string> MessageIdsByDovecot(const fs::path& work, const fs::path& file) {
  const fs::path mail = work / "mail";
  fs::create_directories(mail);
  fs::copy_file(file, mail / "inbox");
  DovecotOptions options;
  options.tls = false;
  options.mboxInbox = mail / "inbox";
  DovecotServer server(work / "server", mail, options);
  const fs::path result = work / "ids";
  return RunReader({"python3", "-c", kImap, std::to_string(server.ImapPort()), options.password, result.string()},
                   result);
}

}  // namespace fennrow::testing
