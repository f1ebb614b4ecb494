// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sends the beat to one OSC target with liblo:
//   /ritmolino/beat        i    beats since sampling started
//   /ritmolino/tempo       f    BPM, at every beat
//   /ritmolino/confidence  fff  TDC, TC, SC, at every beat
//   /ritmolino/phase       f    0..1, every 20 ms
// A target that cannot be reached is reported in status() and tried again
// only every two seconds, so a name that does not resolve costs one lookup
// per try, not one per message.

#include "sync/SyncTarget.h"

#include <cstdint>
#include <string>

class OscSender final : public SyncTarget {
public:
    explicit OscSender(const std::string& url);
    ~OscSender() override;
    OscSender(const OscSender&) = delete;
    OscSender& operator=(const OscSender&) = delete;

    // A URL liblo understands, over UDP or TCP.
    static bool validUrl(const std::string& url);

    void poll(double nowMs) override { now = nowMs; }
    void beat(const SyncBeat& beat) override;
    void phase(double nowMs, float phase) override;
    std::string status() override { return error; }

private:
    bool mayTry() const;
    void sent(int result);

    std::string url;
    void* address = nullptr; // lo_address
    std::string error;
    double now = 0.0;
    double failedAt = 0.0;
    bool failing = false;
};
