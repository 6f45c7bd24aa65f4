// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/IcecastServer.h"

#include "src/browser/HTMLMediaHelper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <curl/curl.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace snq::test {
namespace {

// Runs a private Icecast server on the loopback address and feeds its mounts with ffmpeg
// processes. start() writes a configuration into a temporary folder, launches the server and polls
// it until it answers with this fixture's admin password. startSource() then launches one feeder
// per mount and waits until audio can be read from it; killSource() and restartSource() work on a
// feeder started that way. port_ and the two passwords are shared by the configuration, the
// feeders' addresses and the admin requests, so sources and titles need a started server.
std::string randomSecret() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Each draw keeps four bits and gives one hex digit. Digits and letters need no escaping in
    // the XML, in the feeder's address or in the user:password pair, where the secrets are
    // inserted as they are.
    for (int i = 0; i < 24; ++i)
        out += kHex[rd() & 15];
    return out;
}

// Tells only that something listens on the port, not whose server it is; start() asks for the
// admin page to learn that.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

struct Probe {
    std::size_t bytes = 0;
};

size_t countAndStop(char*, size_t size, size_t n, void* user) {
    static_cast<Probe*>(user)->bytes += size * n;
    // libcurl takes a count other than the one offered as a write error and ends the transfer. The
    // bytes were added before, so the caller still sees that data came.
    return 0; // one chunk of the stream is enough: abort the transfer
}

// Claims every byte as handled, so the transfer runs to its end. The Probe is not touched, so its
// count stays 0 in this mode.
size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

// The server's answer to a GET: status, and whether any body arrived.
long get(const std::string& url, Probe& probe, const std::string& userpwd = {},
         bool stopAfterFirstChunk = true) {
    CURL* curl = curl_easy_init();
    // 0 is no HTTP status, so callers comparing with 200 take it as a failure. The same value
    // comes back when no response arrived at all.
    if (curl == nullptr)
        return 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would affect the whole test
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer, since a live mount has no end of its own.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stopAfterFirstChunk ? countAndStop : discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &probe);
    if (!userpwd.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
    }
    // The result is not looked at: with countAndStop a successful probe also ends in a write
    // error. The response code read next tells the outcome.
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

} // namespace

// A port nobody listens on right now (the kernel picks it; there is a small window before the
// server binds it, which start() covers by trying again).
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Stays 0 when bind or getsockname fails, the same answer as when no socket could be made.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The passwords are made once per object and kept over all attempts of start(). Being random, the
// admin password also identifies this server among others on the machine.
IcecastServer::IcecastServer() : sourcePassword_(randomSecret()), adminPassword_(randomSecret()) {}

IcecastServer::~IcecastServer() {
    // Runs before the members are destroyed, so the processes are ended while their folder still
    // exists.
    stop();
}

std::string IcecastServer::url(std::string_view path) const {
    // Uses the port of the latest attempt, so addresses should be built after start() has returned
    // true.
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool IcecastServer::start(std::string* error) {
    const fs::path root = dir_.path();
    std::error_code ec;
    // The server drops its rights to nobody/nogroup when started as root (it refuses to run as
    // root otherwise): its folders must be reachable and its log folder writable for that user.
    fs::create_directories(root / "log", ec);
    fs::create_directories(root / "web", ec);
    // The web and admin files are copied so that putFile() can add pages to a folder of this
    // fixture instead of the installed one.
    fs::copy("/usr/share/icecast2/admin", root / "admin", fs::copy_options::recursive, ec);
    fs::copy("/usr/share/icecast2/web", root / "web", fs::copy_options::recursive, ec);
    fs::permissions(root,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    fs::permissions(root / "log", fs::perms::all, ec);
    const bool root_user = ::geteuid() == 0;

    std::string why; // of each attempt that failed
    // Each attempt takes a new port and writes the configuration again, because the port is part
    // of it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        std::ofstream xml(root / "icecast.xml", std::ios::trunc);
        // The short metadata interval on one mount brings title changes to clients quickly: at 128
        // kbit/s, or 16000 bytes a second, 2048 bytes pass in about 0.13 s. The paths are escaped
        // because a character such as & in the temporary folder's name would break the XML.
        xml << "<icecast>\n"
               "  <location>localhost</location><admin>test@localhost</admin>\n"
               "  <limits><clients>64</clients><sources>8</sources><queue-size>524288</queue-size>"
               "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
               "<source-timeout>5</source-timeout><burst-on-connect>1</burst-on-connect>"
               "<burst-size>32768</burst-size></limits>\n"
               "  <mount type=\"normal\"><mount-name>"
            << kFineMetadataMount
            << "</mount-name><mp3-metadata-interval>2048</mp3-metadata-interval></mount>\n"
               "  <authentication><source-password>"
            << sourcePassword_
            << "</source-password>"
               "<relay-password>"
            << randomSecret()
            << "</relay-password>"
               "<admin-user>admin</admin-user><admin-password>"
            << adminPassword_
            << "</admin-password></authentication>\n"
               "  <hostname>127.0.0.1</hostname>\n"
               "  <listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address>"
               "</listen-socket>\n"
               "  <fileserve>1</fileserve>\n"
               "  <paths><basedir>"
            << HTMLMediaHelper::escapeHTML(root.string())
            << "</basedir>"
               "<logdir>"
            << HTMLMediaHelper::escapeHTML((root / "log").string())
            << "</logdir>"
               "<webroot>"
            << HTMLMediaHelper::escapeHTML((root / "web").string())
            << "</webroot>"
               "<adminroot>"
            << HTMLMediaHelper::escapeHTML((root / "admin").string())
            << "</adminroot></paths>\n"
               "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>3</loglevel></logging>\n"
               "  <security><chroot>0</chroot>";
        // Written only for root, since an ordinary user cannot switch to another account.
        if (root_user)
            xml << "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
        xml << "</security>\n</icecast>\n";
        // Closing flushes the text, so the server started below reads a complete file.
        xml.close();

        snq::Process::Options options;
        options.argv = {"/usr/bin/icecast2", "-c", (root / "icecast.xml").string()};
        options.in = snq::Process::Stdio::Null;
        options.out = snq::Process::Stdio::Null;
        options.err = snq::Process::Stdio::Null;
        snq::Process server;
        // The program could not be launched at all, which another port would not change, so no
        // further attempt is made.
        if (!server.start(options, error))
            return false;
        // Icecast says nothing when it is ready: it is ready once it accepts connections. The
        // free port may have been taken meanwhile by another test's server, so the answer must
        // come from this one: only it knows this admin password.
        auto ours = [&] {
            Probe probe;
            // The cheap connect comes first and spares a request while nothing listens. A
            // different Icecast on this port refuses the password, so its status is not 200.
            return accepts(port_) &&
                   get(url("/admin/stats"), probe, "admin:" + adminPassword_, false) == 200;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.isRunning() && !ours() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The loop can also end by the deadline or because the process exited, so both conditions
        // are checked again before the server is kept.
        if (server.isRunning() && ours()) {
            server_ = std::move(server);
            return true;
        }
        // Read before stop(), after which the process is no longer running in either case and the
        // two reasons could not be told apart.
        const bool exited = !server.isRunning();
        const auto status = server.stop();
        why += "\n  port " + std::to_string(port_) + ": " +
               (exited ? "icecast2 ended (status " + std::to_string(status.code) + ", signal " +
                             std::to_string(status.signal) + ")"
                       : std::string("no answer within 5 s"));
    }
    if (error != nullptr) {
        // The folder goes away with the fixture: what the server said comes with the error.
        std::ifstream log(root / "log" / "error.log");
        std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
        // Keeps the last 2000 characters, where the messages nearest to the failure are.
        if (text.size() > 2000)
            text.erase(0, text.size() - 2000);
        *error = "icecast2 did not start:" + why + "\nits error log ends with:\n" + text;
    }
    return false;
}

void IcecastServer::stop() {
    // The feeders go first, so they do not lose their server while still sending. Clearing the map
    // also forgets their sources: restartSource() returns false for them afterwards.
    for (auto& [mount, feeder] : feeders_)
        feeder.process.stop(std::chrono::milliseconds(500));
    feeders_.clear();
    // Skips the server when none was kept, as after a failed start().
    if (server_.started())
        server_.stop(std::chrono::milliseconds(2000));
}

void IcecastServer::putFile(std::string_view name, std::string_view contents) {
    // The name is taken relative to the web folder. A leading slash would make it an absolute path
    // that replaces the folder, and subfolders must exist already, since none are created here.
    fs::path p = dir_.path() / "web" / fs::path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    std::error_code ec;
    // Readable for others because the server may be running as nobody, whatever the umask of the
    // test process is.
    fs::permissions(p,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
}

bool IcecastServer::launchFeeder(Feeder& feeder, std::string* error) {
    const Source& s = feeder.source;
    std::string tone = "sine=frequency=" + std::to_string(s.frequency) + ":sample_rate=44100";
    // With 440 and 880 the graph is one sine labelled l, another labelled r, and amerge joining
    // them into out0, the name under which the lavfi input expects its first output.
    if (s.rightFrequency > 0) // one tone per channel, merged into the stereo stream
        tone += "[l];sine=frequency=" + std::to_string(s.rightFrequency) +
                ":sample_rate=44100[r];[l][r]amerge=inputs=2[out0]";
    // -re reads the generated input at its natural speed, so the mount behaves like a live station
    // instead of receiving audio as fast as it can be made. A non-empty lavfi text replaces the
    // tone altogether.
    std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-re",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     !s.lavfi.empty() ? s.lavfi : tone,
                                     "-ac",
                                     "2",
                                     "-b:a",
                                     std::to_string(s.bitrateKbps) + "k"};
    if (s.codec == Codec::Mp3) {
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-f", "mp3", "-content_type", "audio/mpeg"});
    } else {
        argv.insert(argv.end(),
                    {"-c:a", "libvorbis", "-f", "ogg", "-content_type", "application/ogg"});
    }
    argv.insert(argv.end(), {"-ice_name", s.name, "-ice_description", s.description,
                             "icecast://source:" + sourcePassword_ +
                                 "@127.0.0.1:" + std::to_string(port_) + s.mount});
    snq::Process::Options options;
    options.argv = std::move(argv);
    options.in = snq::Process::Stdio::Null;
    options.out = snq::Process::Stdio::Null;
    options.err = snq::Process::Stdio::Null;
    // On a loaded machine the server may still hold the mount of a source that just went (it
    // lets it go after its source timeout), and the new source is turned away: ffmpeg ends.
    // A feeder that ended is started again; one that runs is given the whole wait.
    for (int attempt = 0; attempt < 3; ++attempt) {
        feeder.process = snq::Process();
        if (!feeder.process.start(options, error))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits in slices of 500 ms, so a feeder that ended is noticed soon and does not use up
        // the 20 s. The mount is checked before the process.
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitForMount(s.mount, std::chrono::milliseconds(500)))
                return true;
            if (!feeder.process.isRunning())
                break;
        }
        // Also reached when the feeder still runs at the deadline; it is stopped so that the next
        // attempt does not compete with it for the mount. Three full waits add up to about a
        // minute.
        feeder.process.stop(std::chrono::milliseconds(500));
    }
    if (error != nullptr)
        *error = "the mount " + s.mount + " did not come up (its feeder ended three times or " +
                 "the server did not list it within 20 s)";
    return false;
}

bool IcecastServer::startSource(const Source& source, std::string* error) {
    // A mount already known keeps its map entry, and its old feeder is stopped before the new
    // source is stored, because a mount takes one source at a time. The entry stays even if the
    // launch fails, so restartSource() can try it again.
    auto [it, inserted] = feeders_.try_emplace(source.mount);
    if (!inserted)
        it->second.process.stop(std::chrono::milliseconds(500));
    it->second.source = source;
    return launchFeeder(it->second, error);
}

void IcecastServer::killSource(std::string_view mount) {
    auto it = feeders_.find(mount);
    if (it == feeders_.end() || !it->second.process.started())
        return;
    ::kill(it->second.process.pid(), SIGKILL);
    it->second.process.wait();
}

bool IcecastServer::restartSource(std::string_view mount, std::string* error) {
    auto it = feeders_.find(mount);
    // A mount that was never started has no stored source to repeat; error is left as it was.
    if (it == feeders_.end())
        return false;
    it->second.process = snq::Process();
    return launchFeeder(it->second, error);
}

bool IcecastServer::waitForMount(std::string_view mount, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string address = url(mount);
    // At least one request is made, even with a timeout of zero. The time is checked only between
    // requests, and one can last up to 3 s, so the call may exceed its timeout.
    do {
        Probe probe;
        // The status alone is not enough: body bytes show that the source is really delivering
        // audio.
        if (get(address, probe) == 200 && probe.bytes > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool IcecastServer::setStreamTitle(std::string_view mount, std::string_view title) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        return false;
    // Lengths are passed because a string_view need not end in a null. Escaping keeps the title
    // one parameter: "a & b" becomes "a%20%26%20b", where a bare & would cut it after the a.
    char* m = curl_easy_escape(curl, mount.data(), static_cast<int>(mount.size()));
    char* t = curl_easy_escape(curl, title.data(), static_cast<int>(title.size()));
    // The escaped texts are copied into the address before they are freed below.
    std::string address = url("/admin/metadata") + "?mount=" + m + "&mode=updinfo&song=" + t;
    curl_free(m);
    curl_free(t);
    curl_easy_cleanup(curl);
    Probe probe;
    // Reads the whole answer, unlike the mount probe. True means the server accepted the request,
    // not that a listener has already received the title.
    return get(address, probe, "admin:" + adminPassword_, false) == 200;
}

} // namespace snq::test
