// The stand-in DMI service provider (dmisp.exe): a process of its own that
// keeps a component database (components added from their MIF files, kept in
// a file so that they outlive the process), grants management handles, lets
// an instrumentation register its direct interface and forwards the reads of
// management applications (dmils) to it, each on the thread that serves the
// asking connection. Its knobs are under DMISP_KNOBS_KEY (protocol.h).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mif.h"
#include "protocol.h"
#include "win32.h"

namespace {

using dmisim::Mif;

// Accepts pipe connections in an endless loop and gives each a thread, which answers request
// records until the client goes. The threads meet in one global list of components, loaded from
// the database file before the first connection is taken. A registration hands the thread's pipe
// to its component and puts that thread to sleep on an event; reads arriving on other threads are
// then sent down that pipe. Ending the registration sets the event, and the sleeping thread closes
// the pipe. Where both locks are held together, forward_lock is taken before database_lock.
struct Component {
  uint32_t id;
  std::string mif_path;
  Mif mif;
  HANDLE instrumentation = INVALID_HANDLE_VALUE;  // the serving connection, when registered
  HANDLE unregistered = nullptr;                  // set when that connection is let go
};

std::mutex database_lock;            // the components and the file
std::mutex forward_lock;             // one read at a time on a serving connection
std::vector<Component*> components;  // never freed: the process keeps them
std::string database_path;

// The registry call accepts a REG_DWORD only, so a missing key, a missing value or one of another
// type gives the fallback.
DWORD Knob(const char* name, DWORD fallback) {
  DWORD value = fallback, size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, DMISP_KNOBS_KEY, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != 0) {
    return fallback;
  }
  return value;
}

// Success means that the file could be opened: an empty file gives an empty text with *ok true.
std::string ReadFileText(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The database file: one line per component, "<id>\t<MIF path>".
void LoadDatabase() {
  std::ifstream in(database_path);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // strtoul stops at the tab, so a line of 3, a tab and C:\mifs\a.mif gives id 3 and that path.
    auto* c = new Component{static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 10)), line.substr(tab + 1), {}};
    bool ok = false;
    std::string text = ReadFileText(c->mif_path, &ok);
    // A component whose MIF can no longer be opened stays in the list without groups, so the next
    // save keeps its line and its id.
    if (ok) dmisim::ParseMif(text, &c->mif);
    components.push_back(c);
  }
}

// Writes the whole list anew over the old file. The caller holds database_lock, so that the list
// cannot grow meanwhile.
void SaveDatabase() {
  std::ofstream out(database_path, std::ios::trunc);
  for (const Component* c : components) out << c->id << '\t' << c->mif_path << '\n';
}

// The caller holds database_lock, since an addition may move the vector's storage. The pointer
// found stays good afterwards, because no component is removed.
Component* Find(uint32_t id) {
  for (Component* c : components) {
    if (c->id == id) return c;
  }
  return nullptr;
}

bool HasClass(const Component& c, const char* class_string) {
  for (const auto& g : c.mif.groups) {
    if (g.class_string == class_string) return true;
  }
  return false;
}

// Cuts the text to 2047 characters and ends it with a zero.
void SetText(char (&to)[kSpText], const std::string& from) {
  snprintf(to, sizeof to, "%s", from.c_str());
}

// A read of a management application: constants of the MIF from the
// database, the rest from the component's instrumentation.
void Read(const SpRequest& request, SpReply* reply) {
  Component* c = nullptr;
  {
    std::lock_guard<std::mutex> hold(database_lock);
    c = Find(request.component);
  }
  if (c == nullptr) {
    reply->status = kSpStatusUnknownComponent;
    return;
  }
  // Only a plain get is answered from the MIF, whatever key it names; get-next and set go to the
  // instrumentation even where the attribute has a constant.
  if (request.op == kSpGet) {
    for (const auto& g : c->mif.groups) {
      if (g.id != request.group) continue;
      for (const auto& a : g.attributes) {
        if (a.id == request.attribute && a.has_constant) {
          reply->answered = 1;
          reply->id = a.id;
          reply->type = 8;
          SetText(reply->text, a.constant);
          return;
        }
      }
    }
  }
  // Held from the request to its reply, so that two threads cannot take each other's answers. The
  // one lock serves all components, so a slow callback holds up forwarded reads of the others too.
  std::lock_guard<std::mutex> hold(forward_lock);
  if (c->instrumentation == INVALID_HANDLE_VALUE) {
    reply->status = kSpStatusNoInstrumentation;
    return;
  }
  if (!Send(c->instrumentation, &request, sizeof request) || !Receive(c->instrumentation, reply, sizeof *reply)) {
    // The instrumentation went away without unregistering.
    *reply = SpReply{};
    // The reply was blanked first because a failed receive may have left part of a record in it.
    reply->status = kSpStatusNoInstrumentation;
    std::lock_guard<std::mutex> db(database_lock);
    DisconnectNamedPipe(c->instrumentation);
    // Cleared before the event is set: the serving thread closes the pipe once it wakes, and a
    // later read must find no handle rather than a closed one.
    c->instrumentation = INVALID_HANDLE_VALUE;
    if (c->unregistered != nullptr) SetEvent(c->unregistered);
  }
}

void Unregister(uint32_t id, SpReply* reply) {
  // Taking this lock first lets a read in progress get its answer before the pipe is cut.
  std::lock_guard<std::mutex> hold(forward_lock);
  std::lock_guard<std::mutex> db(database_lock);
  Component* c = Find(id);
  if (c == nullptr || c->instrumentation == INVALID_HANDLE_VALUE) {
    reply->status = kSpStatusNoInstrumentation;
    return;
  }
  // Cutting the pipe makes the library's pending receive fail, which ends its thread for this
  // interface.
  DisconnectNamedPipe(c->instrumentation);
  c->instrumentation = INVALID_HANDLE_VALUE;
  SetEvent(c->unregistered);
}

// A keyed group 2 named Disks with an attribute 1 named Size gives "G 2 1 Disks" and "A 2 1 Size";
// the second number of a G line is the key flag.
std::string Describe(const Component& c) {
  std::string text;
  for (const auto& g : c.mif.groups) {
    text += "G " + std::to_string(g.id) + " " + (g.keyed ? "1" : "0") + " " + g.name + "\n";
    for (const auto& a : g.attributes) text += "A " + std::to_string(g.id) + " " + std::to_string(a.id) + " " + a.name + "\n";
  }
  return text;
}

// One client connection, on a thread of its own.
DWORD WINAPI ServeClient(void* parameter) {
  HANDLE pipe = parameter;
  uint32_t attempts = 0;
  SpRequest request;
  while (Receive(pipe, &request, sizeof request)) {
    // The text comes from another process and may fill the array, so it is ended here before its
    // use as a C string.
    request.text[kSpText - 1] = '\0';
    SpReply reply{};
    switch (request.op) {
      case kSpOpenManagement:
        // With GrantHandleAt at 3, the first two attempts get kSpStatusNoHandle and later ones get
        // 0. The count belongs to the connection, so a new one starts again.
        reply.status = ++attempts >= Knob("GrantHandleAt", 1) ? 0 : kSpStatusNoHandle;
        break;
      case kSpListByClass: {
        std::lock_guard<std::mutex> hold(database_lock);
        for (const Component* c : components) {
          // Matches past the sixteenth are left out, and the reply does not tell.
          if (HasClass(*c, request.text) && reply.count < kSpMaxComponents) reply.components[reply.count++] = c->id;
        }
        break;
      }
      case kSpListAll: {
        std::lock_guard<std::mutex> hold(database_lock);
        for (const Component* c : components) {
          if (reply.count < kSpMaxComponents) reply.components[reply.count++] = c->id;
        }
        break;
      }
      case kSpAddComponent: {
        reply.status = Knob("AddStatus", 0);
        if (reply.status != 0) {
          SetText(reply.text, "the provider refuses additions (AddStatus)");
          break;
        }
        bool ok = false;
        std::string text = ReadFileText(request.text, &ok);
        Mif mif;
        // Reading and parsing come before the lock, so a slow file does not hold up other
        // connections.
        if (!ok || !dmisim::ParseMif(text, &mif)) {
          reply.status = kSpStatusBadMif;
          SetText(reply.text, std::string(ok ? "no component in " : "cannot read ") + request.text);
          break;
        }
        std::lock_guard<std::mutex> hold(database_lock);
        uint32_t id = 1;
        // One above the highest id, whatever the order: ids 1 and 4 give 5, an empty list gives 1.
        // The same path added twice makes two components.
        for (const Component* c : components) id = c->id >= id ? c->id + 1 : id;
        components.push_back(new Component{id, request.text, mif});
        SaveDatabase();
        reply.components[0] = id;
        reply.count = 1;
        break;
      }
      case kSpServe: {
        reply.status = Knob("RegisterStatus", 0);
        Component* c = nullptr;
        if (reply.status == 0) {
          std::lock_guard<std::mutex> hold(database_lock);
          c = Find(request.component);
          if (c == nullptr) {
            reply.status = kSpStatusUnknownComponent;
          } else if (c->instrumentation != INVALID_HANDLE_VALUE &&
                     PeekNamedPipe(c->instrumentation, nullptr, 0, nullptr, nullptr, nullptr)) {
            // The peek tells a live registration from one whose client has closed its end: on a
            // broken pipe it fails, and the newcomer takes over.
            reply.status = ERROR_ALREADY_EXISTS;
          } else {
            // An instrumentation that went away without unregistering is let go.
            if (c->instrumentation != INVALID_HANDLE_VALUE) SetEvent(c->unregistered);
            // Each registration gets an event of its own, so waking the thread of an earlier one
            // does not wake this one.
            c->unregistered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            c->instrumentation = pipe;
          }
        }
        Send(pipe, &reply, sizeof reply);
        // The reply has gone out already; a break would reach the common Send below and answer
        // twice.
        if (reply.status != 0) continue;
        // The connection now carries reads the other way, until it is let go.
        WaitForSingleObject(c->unregistered, INFINITE);
        CloseHandle(pipe);
        return 0;
      }
      case kSpUnregister: Unregister(request.component, &reply); break;
      case kSpGet:
      case kSpGetNext:
      case kSpSet: Read(request, &reply); break;
      case kSpDescribe: {
        std::lock_guard<std::mutex> hold(database_lock);
        Component* c = Find(request.component);
        if (c == nullptr) {
          reply.status = kSpStatusUnknownComponent;
        } else {
          SetText(reply.text, Describe(*c));
        }
        break;
      }
      default: reply.status = ERROR_INVALID_FUNCTION; break;
    }
    if (!Send(pipe, &reply, sizeof reply)) break;
  }
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  return 0;
}

}  // namespace

int main() {
  char program[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  std::string directory(program, n);
  // Keeps the backslash, so that a file name can follow: C:\sim\dmisp.exe becomes C:\sim\.
  directory.erase(directory.find_last_of('\\') + 1);
  char configured[MAX_PATH];
  DWORD size = sizeof configured;
  database_path = RegGetValueA(HKEY_LOCAL_MACHINE, DMISP_KNOBS_KEY, "Database", RRF_RT_REG_SZ, nullptr, configured,
                               &size) == 0
                      ? std::string(configured)
                      : directory + "dmisp.db";
  LoadDatabase();
  bool first = true;
  for (;;) {
    // The first instance is created with a flag that fails when the pipe name is taken, which
    // stops a second provider. Message mode keeps each record whole, as Receive expects.
    HANDLE pipe = CreateNamedPipeA(DMISP_PIPE, PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, sizeof(SpReply), sizeof(SpRequest), 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      if (first) {
        fprintf(stderr, "dmisp: another service provider is running (%lu)\n", GetLastError());
        return 2;
      }
      Sleep(100);
      continue;
    }
    first = false;
    // A client may connect between the creation and this call; ERROR_PIPE_CONNECTED reports that
    // case and counts as success.
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
      continue;
    }
    // From here the thread owns the pipe and closes it; this loop does so only when no thread
    // could be started.
    HANDLE thread = CreateThread(nullptr, 0, ServeClient, pipe, 0, nullptr);
    if (thread == nullptr) {
      CloseHandle(pipe);
    } else {
      CloseHandle(thread);
    }
  }
}
