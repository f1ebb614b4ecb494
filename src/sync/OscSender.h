// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sends the beat to one OSC target over UDP:
//   /ritmolino/beat        i    beats since sampling started
//   /ritmolino/tempo       f    BPM, at every beat
//   /ritmolino/confidence  fff  TDC, TC, SC, at every beat
//   /ritmolino/phase       f    0..1, every 20 ms
// The program parses the URL (liblo's parser reads past the end of some
// malformed ones) and liblo encodes the messages; the datagrams go out on a
// socket of our own, connected to the target, because only a connected UDP
// socket hears that the target refuses them (the port-unreachable reply shows
// as an error on a later send). Sends never block. A target that does not
// resolve or refuses is reported in status() and tried again every two
// seconds, so a name that does not resolve costs one lookup per try. Host
// names are looked up off the sync thread, and a sender dropped during a
// lookup does not wait for it (see HostLookup.h).

#include "sync/HostLookup.h"
#include "sync/SyncTarget.h"

#include <memory>
#include <string>

class OscSender final : public SyncTarget {
public:
    // Host names go to `resolve` (tests pass one that stalls).
    explicit OscSender(const std::string& url, HostLookup::Resolve resolve = HostLookup::systemResolve);
    ~OscSender() override;
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    // An osc.udp:// URL with a host and a port.
    static bool validUrl(const std::string& url);

    void poll(double nowMs) override { now = nowMs; }
    void beat(const SyncBeat& beat) override;
    void phase(double nowMs, float phase) override;
    std::string status() override;

private:
    bool ready();
    void send(void* message, const char* path); // takes the lo_message
    void fail(const std::string& why);

    std::string url;
    std::string host;
    std::string port;
    bool valid = false;
    int fd = -1;
    HostLookup::Resolve resolve;
    std::unique_ptr<HostLookup> lookup; // a host name being looked up
    std::string error;
    double now = 0.0;
    double failedAt = 0.0;
    bool failing = false;
};
