// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * A stand-in for the PortMidi library (libportmidi.so.0, with the PortTime
 * functions it carries) for tests. It lists made-up devices and writes every
 * MIDI message it is given to a log file instead of a sound card, so tests can
 * run the program, unmodified, on machines without any MIDI system:
 *
 *     LD_LIBRARY_PATH=<dir holding this libportmidi.so.0> ritmolino
 *
 * It follows the real library's argument checks where the program could
 * depend on them: a device that is already open cannot be opened again, a
 * closed or null stream is a bad pointer, and the stream handle is set to null
 * when an open fails. Like the real library, callers must not use it from two
 * threads at once; its own delivery thread is locked against the callers.
 *
 * Time stamps are honoured as the real library does on ALSA: a stream opened
 * with latency 0 delivers every message at once; with a latency, a message
 * stamped T is delivered at T + latency on the stream's time base (its
 * time_proc, or Pt_Time without one), at once when that has passed, and a
 * stamp of 0 means "now". Messages due later wait in the stream's queue and a
 * delivery thread hands them over when the time base reaches them (calling
 * the stream's time_proc from that thread); closing a stream delivers what is
 * still queued.
 *
 * Environment, read when PortMidi starts (the first Pm_Initialize, or the
 * first after a Pm_Terminate; most Pm_ functions start it implicitly, as the
 * real library does):
 *
 * RITMOLINO_FAKE_MIDI_DEVICES
 *     The devices, separated by ';'; their ids are their positions, from 0.
 *     Each is KIND:NAME, KIND being "in", "out" or "inout", optionally
 *     followed by flags:
 *         '*'  the default device of its direction(s); without it the first
 *              device of a direction is its default, as with ALSA
 *         '!'  every open of this device fails with pmHostError
 *         '~N' the device goes away after N messages (N decimal, 0 or more),
 *              as a synth that quits mid-set takes its port with it: every
 *              later write to it fails with pmHostError, and so does every
 *              later open, until PortMidi is started again
 *     NAME runs up to the next ';' and is taken byte for byte, except that
 *     %HH stands for the byte with hex value HH (for ';', '%' or bytes that
 *     are not valid UTF-8). An empty entry is skipped; unset or empty means
 *     no devices at all, like a machine without a MIDI system.
 *     Example: "out:Synth A;in:Keys;out*:Synth B;out!:Broken;out:Caf%E9;out~40:Quits"
 *
 * RITMOLINO_FAKE_MIDI_LOG
 *     File to append the log to (created if missing). Unset: no log.
 *
 * RITMOLINO_FAKE_MIDI_INIT_ERROR
 *     When set to a non-zero PortMidi error code (e.g. -9998), Pm_Initialize
 *     fails with it.
 *
 * RITMOLINO_FAKE_MIDI_INPUT
 *     File the test appends input messages to, one line each:
 *         <device> <status> <data1> <data2> <stamp>
 *     in decimal; <stamp> is the message's time stamp on the input stream's
 *     time base, or -1 for the stream's time when it is read. An open input
 *     stream of that device hands each complete line over once, in order,
 *     through Pm_Poll and Pm_Read; lines that do not parse are skipped with a
 *     note on stderr. Unset: inputs open but stay silent.
 *
 * A malformed setting, or a log that cannot be opened, makes Pm_Initialize
 * fail with pmHostError and list no devices; the reason goes to stderr and to
 * Pm_GetHostErrorText.
 *
 * Log: one line per event, fields separated by one space, numbers in decimal,
 * each line written with a single write() so it is on disk as soon as the
 * call returns. The first field is the time in milliseconds of
 * CLOCK_MONOTONIC (the program's own clock, before it is cut to 32 bits), the
 * second the event:
 *
 *     <ms> init
 *     <ms> open <device> <result> <buffer_size> <latency>   every open attempt
 *                                                           of an output
 *     <ms> close <device>
 *     <ms> msg <device> <status> <data1> <data2> <at>       a short message
 *                                                           delivered; <at>
 *                                                           is the time it
 *                                                           was due on the
 *                                                           stream's time
 *                                                           base
 *     <ms> term
 *
 * For a msg line <ms> is the moment of delivery, as a receiver sees it.
 *
 * The library exports ritmolino_portmidi_double() so that a test can make
 * sure it runs against this file and not the real library.
 */

#define _GNU_SOURCE
#include <portmidi.h>
#include <porttime.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_DEVICES 64
#define MAX_NAME 256

typedef struct {
    PmDeviceInfo info;
    char name[MAX_NAME];
    int failOpen;
    /* Messages left before the device goes away; -1: it never does. */
    long writesLeft;
    /* The stream handle given out for this device: the device's own slot. */
    int streamDevice;
    /* The open stream's time base and latency. */
    PmTimeProcPtr timeProc;
    void* timeInfo;
    int32_t latency;
    /* An open input's place in the input file. */
    long inputOffset;
} FakeDevice;

/* A message waiting for its time on a stream's time base. */
typedef struct {
    int device;
    int32_t message;
    PmTimestamp due;
} Pending;

#define MAX_PENDING 4096

static FakeDevice fakeDevices[MAX_DEVICES];
static int deviceCount;
static PmDeviceID defaultInput = pmNoDevice;
static PmDeviceID defaultOutput = pmNoDevice;
static int explicitDefaultInput, explicitDefaultOutput;
static int initialized;
static int logFd = -1;
static int hostError;
static char hostErrorText[PM_HOST_ERROR_MSG_LEN];

/* The queue of timed messages, in order of arrival, and its delivery thread. */
static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static Pending pending[MAX_PENDING];
static int pendingCount;
static pthread_t deliveryThread;
static int deliveryRunning;

int ritmolino_portmidi_double(void)
{
    return 1;
}

static unsigned long long monotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000ull + (unsigned long long)ts.tv_nsec / 1000000ull;
}

static void logEvent(const char* format, ...)
{
    if (logFd < 0)
        return;
    char line[256];
    int n = snprintf(line, sizeof line, "%llu ", monotonicMs());
    va_list args;
    va_start(args, format);
    n += vsnprintf(line + n, sizeof line - (size_t)n - 1, format, args);
    va_end(args);
    line[n++] = '\n';
    /* A regular file opened for appending takes a short write whole. */
    if (write(logFd, line, (size_t)n) != n)
        fprintf(stderr, "portmidi double: cannot write the log: %s\n", strerror(errno));
}

static void setHostError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(hostErrorText, sizeof hostErrorText, format, args);
    va_end(args);
    hostError = 1;
    fprintf(stderr, "portmidi double: %s\n", hostErrorText);
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Parses one KIND[flags]:NAME entry into the next device slot; 0 on success. */
static int addDevice(const char* entry, size_t length, int position)
{
    if (deviceCount == MAX_DEVICES) {
        setHostError("RITMOLINO_FAKE_MIDI_DEVICES: more than %d devices", MAX_DEVICES);
        return -1;
    }
    const char* colon = memchr(entry, ':', length);
    if (!colon) {
        setHostError("RITMOLINO_FAKE_MIDI_DEVICES entry %d \"%.*s\": expected KIND:NAME", position,
                     (int)length, entry);
        return -1;
    }
    size_t kindLength = (size_t)(colon - entry);
    int isDefault = 0, failOpen = 0;
    long writesLeft = -1;
    for (;;) {
        size_t digits = 0;
        while (digits < kindLength && entry[kindLength - 1 - digits] >= '0' && entry[kindLength - 1 - digits] <= '9')
            ++digits;
        if (digits > 0 && digits < 10 && digits < kindLength && entry[kindLength - 1 - digits] == '~') {
            writesLeft = strtol(entry + kindLength - digits, NULL, 10);
            kindLength -= digits + 1;
        } else if (digits == 0 && kindLength > 0 && entry[kindLength - 1] == '*') {
            isDefault = 1;
            --kindLength;
        } else if (digits == 0 && kindLength > 0 && entry[kindLength - 1] == '!') {
            failOpen = 1;
            --kindLength;
        } else {
            break;
        }
    }
    int input, output;
    if (kindLength == 2 && strncmp(entry, "in", 2) == 0) {
        input = 1, output = 0;
    } else if (kindLength == 3 && strncmp(entry, "out", 3) == 0) {
        input = 0, output = 1;
    } else if (kindLength == 5 && strncmp(entry, "inout", 5) == 0) {
        input = 1, output = 1;
    } else {
        setHostError("RITMOLINO_FAKE_MIDI_DEVICES entry %d \"%.*s\": the kind must be in, out or "
                     "inout, optionally followed by *, ! and ~N",
                     position, (int)length, entry);
        return -1;
    }

    FakeDevice* device = &fakeDevices[deviceCount];
    memset(device, 0, sizeof *device);
    size_t out = 0;
    for (const char* p = colon + 1; p < entry + length; ++p) {
        int byte = (unsigned char)*p;
        if (byte == '%') {
            int high = p + 1 < entry + length ? hexValue(p[1]) : -1;
            int low = p + 2 < entry + length ? hexValue(p[2]) : -1;
            if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                setHostError("RITMOLINO_FAKE_MIDI_DEVICES entry %d \"%.*s\": %% must be followed by "
                             "two hex digits other than 00",
                             position, (int)length, entry);
                return -1;
            }
            byte = high * 16 + low;
            p += 2;
        }
        if (out + 1 == MAX_NAME) {
            setHostError("RITMOLINO_FAKE_MIDI_DEVICES entry %d: the name is longer than %d bytes",
                         position, MAX_NAME - 1);
            return -1;
        }
        device->name[out++] = (char)byte;
    }
    device->name[out] = '\0';
    device->failOpen = failOpen;
    device->writesLeft = writesLeft;
    device->streamDevice = deviceCount;
    device->info.structVersion = 200;
    device->info.interf = "Fake";
    device->info.name = device->name;
    device->info.input = input;
    device->info.output = output;
    device->info.opened = 0;

    const int id = deviceCount++;
    if (isDefault && ((input && explicitDefaultInput) || (output && explicitDefaultOutput))) {
        setHostError("RITMOLINO_FAKE_MIDI_DEVICES entry %d: a second default device", position);
        return -1;
    }
    if (input && (defaultInput == pmNoDevice || isDefault))
        defaultInput = id;
    if (output && (defaultOutput == pmNoDevice || isDefault))
        defaultOutput = id;
    explicitDefaultInput |= isDefault && input;
    explicitDefaultOutput |= isDefault && output;
    return 0;
}

static void forgetDevices(void)
{
    deviceCount = 0;
    defaultInput = defaultOutput = pmNoDevice;
    explicitDefaultInput = explicitDefaultOutput = 0;
}

static int readDevices(void)
{
    forgetDevices();
    const char* list = getenv("RITMOLINO_FAKE_MIDI_DEVICES");
    int position = 0;
    for (const char* p = list; p && *p; ++position) {
        const char* end = strchr(p, ';');
        const size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length > 0 && addDevice(p, length, position) != 0) {
            forgetDevices();
            return -1;
        }
        p += length + (end ? 1 : 0);
    }
    return 0;
}

/* The time on a stream's own base, and whether `due` has come on it. */
static PmTimestamp streamNow(const FakeDevice* device)
{
    return device->timeProc ? device->timeProc(device->timeInfo) : Pt_Time();
}

static int hasCome(PmTimestamp due, PmTimestamp now)
{
    /* The difference of two stamps, wrapping like the 32-bit time bases do. */
    return (int32_t)((uint32_t)due - (uint32_t)now) <= 0;
}

static void logMessage(int device, int32_t msg, PmTimestamp at)
{
    logEvent("msg %d %d %d %d %d", device, (int)Pm_MessageStatus(msg), (int)Pm_MessageData1(msg),
             (int)Pm_MessageData2(msg), (int)at);
}

/* Delivers the queued messages that are due, or all of one device's with
 * `all`; with `onlyDevice` < 0 it looks at every device. Holds queueLock. */
static void deliverDue(int onlyDevice, int all)
{
    int kept = 0;
    for (int i = 0; i < pendingCount; ++i) {
        const Pending p = pending[i];
        const int mine = onlyDevice < 0 || p.device == onlyDevice;
        if (mine && (all || hasCome(p.due, streamNow(&fakeDevices[p.device]))))
            logMessage(p.device, p.message, p.due);
        else
            pending[kept++] = p;
    }
    pendingCount = kept;
}

static void* deliveryLoop(void* unused)
{
    (void)unused;
    for (;;) {
        pthread_mutex_lock(&queueLock);
        const int running = deliveryRunning;
        if (running)
            deliverDue(-1, 0);
        pthread_mutex_unlock(&queueLock);
        if (!running)
            return NULL;
        /* A quarter of a millisecond: finer than the log's resolution. */
        struct timespec ts = {0, 250000L};
        nanosleep(&ts, NULL);
    }
}

/* Queues `msg` for `due`, after any queued message due no later. Holds queueLock. */
static PmError enqueue(int device, int32_t msg, PmTimestamp due)
{
    if (pendingCount == MAX_PENDING)
        return pmBufferOverflow;
    if (!deliveryRunning) {
        deliveryRunning = 1;
        if (pthread_create(&deliveryThread, NULL, deliveryLoop, NULL) != 0) {
            deliveryRunning = 0;
            return pmInsufficientMemory;
        }
    }
    int at = pendingCount;
    while (at > 0 && !hasCome(pending[at - 1].due, due))
        --at;
    memmove(&pending[at + 1], &pending[at], (size_t)(pendingCount - at) * sizeof pending[0]);
    pending[at] = (Pending){device, msg, due};
    ++pendingCount;
    return pmNoError;
}

static void stopDelivery(void)
{
    pthread_mutex_lock(&queueLock);
    const int running = deliveryRunning;
    deliveryRunning = 0;
    pthread_mutex_unlock(&queueLock);
    if (running)
        pthread_join(deliveryThread, NULL);
    pthread_mutex_lock(&queueLock);
    deliverDue(-1, 1);
    pthread_mutex_unlock(&queueLock);
}

PmError Pm_Initialize(void)
{
    if (initialized)
        return pmNoError;
    hostError = 0;
    hostErrorText[0] = '\0';

    const char* initError = getenv("RITMOLINO_FAKE_MIDI_INIT_ERROR");
    if (initError && *initError) {
        char* end;
        const long code = strtol(initError, &end, 10);
        if (*end != '\0' || code == 0) {
            setHostError("RITMOLINO_FAKE_MIDI_INIT_ERROR \"%s\": expected a non-zero error code",
                         initError);
            return pmHostError;
        }
        return (PmError)code;
    }
    if (readDevices() != 0)
        return pmHostError;

    const char* logPath = getenv("RITMOLINO_FAKE_MIDI_LOG");
    if (logPath && *logPath) {
        logFd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) {
            setHostError("RITMOLINO_FAKE_MIDI_LOG \"%s\": %s", logPath, strerror(errno));
            forgetDevices();
            return pmHostError;
        }
    }
    initialized = 1;
    logEvent("init");
    return pmNoError;
}

PmError Pm_Terminate(void)
{
    if (!initialized)
        return pmNoError;
    stopDelivery();
    logEvent("term");
    if (logFd >= 0)
        close(logFd);
    logFd = -1;
    forgetDevices();
    initialized = 0;
    return pmNoError;
}

int Pm_CountDevices(void)
{
    Pm_Initialize();
    return deviceCount;
}

const PmDeviceInfo* Pm_GetDeviceInfo(PmDeviceID id)
{
    Pm_Initialize();
    if (id < 0 || id >= deviceCount)
        return NULL;
    return &fakeDevices[id].info;
}

PmDeviceID Pm_GetDefaultInputDeviceID(void)
{
    Pm_Initialize();
    return defaultInput;
}

PmDeviceID Pm_GetDefaultOutputDeviceID(void)
{
    Pm_Initialize();
    return defaultOutput;
}

/* The device behind a stream handle, or NULL when the handle is not an open stream. */
static FakeDevice* openDevice(PortMidiStream* stream)
{
    FakeDevice* device = NULL;
    for (int i = 0; i < deviceCount; ++i)
        if (stream == &fakeDevices[i].streamDevice)
            device = &fakeDevices[i];
    return device && device->info.opened ? device : NULL;
}

PmError Pm_OpenOutput(PortMidiStream** stream, PmDeviceID outputDevice, void* outputDriverInfo,
                      int32_t bufferSize, PmTimeProcPtr time_proc, void* time_info, int32_t latency)
{
    (void)outputDriverInfo;
    hostError = 0;
    if (!stream)
        return pmBadPtr;
    *stream = NULL;
    PmError result = pmNoError;
    if (!initialized || outputDevice < 0 || outputDevice >= deviceCount ||
        !fakeDevices[outputDevice].info.output || fakeDevices[outputDevice].info.opened) {
        result = pmInvalidDeviceId;
    } else if (fakeDevices[outputDevice].failOpen) {
        snprintf(hostErrorText, sizeof hostErrorText, "device %d is set up to fail opening",
                 outputDevice);
        hostError = 1;
        result = pmHostError;
    } else if (fakeDevices[outputDevice].writesLeft == 0) {
        snprintf(hostErrorText, sizeof hostErrorText, "device %d went away", outputDevice);
        hostError = 1;
        result = pmHostError;
    } else {
        FakeDevice* device = &fakeDevices[outputDevice];
        device->info.opened = 1;
        device->timeProc = time_proc;
        device->timeInfo = time_info;
        device->latency = latency > 0 ? latency : 0;
        /* As the real library: timed output without a time_proc runs on PortTime. */
        if (latency > 0 && !time_proc && !Pt_Started())
            Pt_Start(1, NULL, NULL);
        *stream = &device->streamDevice;
    }
    logEvent("open %d %d %d %d", outputDevice, (int)result, (int)bufferSize, (int)latency);
    return result;
}

PmError Pm_OpenInput(PortMidiStream** stream, PmDeviceID inputDevice, void* inputDriverInfo,
                     int32_t bufferSize, PmTimeProcPtr time_proc, void* time_info)
{
    (void)inputDriverInfo;
    hostError = 0;
    if (!stream)
        return pmBadPtr;
    *stream = NULL;
    PmError result = pmNoError;
    if (!initialized || inputDevice < 0 || inputDevice >= deviceCount || !fakeDevices[inputDevice].info.input ||
        fakeDevices[inputDevice].info.opened) {
        result = pmInvalidDeviceId;
    } else if (fakeDevices[inputDevice].failOpen) {
        snprintf(hostErrorText, sizeof hostErrorText, "device %d is set up to fail opening", inputDevice);
        hostError = 1;
        result = pmHostError;
    } else {
        FakeDevice* device = &fakeDevices[inputDevice];
        device->info.opened = 1;
        device->timeProc = time_proc;
        device->timeInfo = time_info;
        device->latency = 0;
        /* Only what the test writes after the open arrives, as from a live port. */
        device->inputOffset = 0;
        const char* inputPath = getenv("RITMOLINO_FAKE_MIDI_INPUT");
        if (inputPath && *inputPath) {
            struct stat st;
            if (stat(inputPath, &st) == 0)
                device->inputOffset = (long)st.st_size;
        }
        if (!time_proc && !Pt_Started())
            Pt_Start(1, NULL, NULL);
        *stream = &device->streamDevice;
    }
    logEvent("open %d %d %d %d", inputDevice, (int)result, (int)bufferSize, 0);
    return result;
}

/* Reads up to `length` events of this input from the input file; with a NULL
 * buffer it only counts whether there is one. */
static int readInput(FakeDevice* device, PmEvent* buffer, int32_t length)
{
    const char* inputPath = getenv("RITMOLINO_FAKE_MIDI_INPUT");
    if (!inputPath || !*inputPath)
        return 0;
    FILE* in = fopen(inputPath, "r");
    if (!in)
        return 0;
    int count = 0;
    long offset = device->inputOffset;
    char line[256];
    while (count < (buffer ? length : 1) && fseek(in, offset, SEEK_SET) == 0 && fgets(line, sizeof line, in)) {
        const size_t n = strlen(line);
        if (n == 0 || line[n - 1] != '\n')
            break; /* the test is still writing this line */
        const long next = offset + (long)n;
        int dev, status, data1, data2;
        long long stamp;
        if (sscanf(line, "%d %d %d %d %lld", &dev, &status, &data1, &data2, &stamp) != 5) {
            fprintf(stderr, "PortMidi double: input line skipped: %s", line);
        } else if (dev == device->streamDevice) {
            if (buffer) {
                buffer[count].message = Pm_Message(status, data1, data2);
                buffer[count].timestamp = stamp >= 0 ? (PmTimestamp)stamp : streamNow(device);
                offset = next;
            }
            ++count;
            if (!buffer)
                break;
            continue;
        }
        offset = next;
    }
    if (buffer)
        device->inputOffset = offset;
    fclose(in);
    return count;
}

PmError Pm_Poll(PortMidiStream* stream)
{
    FakeDevice* device = openDevice(stream);
    if (!device || !device->info.input)
        return pmBadPtr;
    return readInput(device, NULL, 1) > 0 ? (PmError)1 : (PmError)0;
}

int Pm_Read(PortMidiStream* stream, PmEvent* buffer, int32_t length)
{
    FakeDevice* device = openDevice(stream);
    if (!device || !device->info.input || !buffer)
        return pmBadPtr;
    return readInput(device, buffer, length);
}

PmError Pm_SetFilter(PortMidiStream* stream, int32_t filters)
{
    (void)filters;
    return openDevice(stream) ? pmNoError : pmBadPtr;
}

PmError Pm_Close(PortMidiStream* stream)
{
    FakeDevice* device = openDevice(stream);
    if (!device)
        return pmBadPtr;
    pthread_mutex_lock(&queueLock);
    deliverDue(device->streamDevice, 1);
    pthread_mutex_unlock(&queueLock);
    device->info.opened = 0;
    logEvent("close %d", device->streamDevice);
    return pmNoError;
}

PmError Pm_Abort(PortMidiStream* stream)
{
    return Pm_Close(stream);
}

PmError Pm_Synchronize(PortMidiStream* stream)
{
    return openDevice(stream) ? pmNoError : pmBadPtr;
}

PmError Pm_WriteShort(PortMidiStream* stream, PmTimestamp when, int32_t msg)
{
    FakeDevice* device = openDevice(stream);
    if (!device)
        return pmBadPtr;
    if (device->writesLeft == 0) {
        snprintf(hostErrorText, sizeof hostErrorText, "device %d went away", device->streamDevice);
        hostError = 1;
        return pmHostError;
    }
    if (device->writesLeft > 0)
        --device->writesLeft;
    const PmTimestamp now = streamNow(device);
    /* Latency 0 ignores the stamp; otherwise 0 means now, and the message is
     * due at its stamp plus the latency, or at once when that has passed. */
    PmTimestamp due = now;
    if (device->latency > 0) {
        due = (PmTimestamp)((uint32_t)(when == 0 ? now : when) + (uint32_t)device->latency);
        if (hasCome(due, now))
            due = now;
    }
    PmError result = pmNoError;
    pthread_mutex_lock(&queueLock);
    /* What came due earlier goes first, as it would from the system's queue. */
    deliverDue(device->streamDevice, 0);
    if (due == now)
        logMessage(device->streamDevice, msg, due);
    else
        result = enqueue(device->streamDevice, msg, due);
    pthread_mutex_unlock(&queueLock);
    return result;
}

PmError Pm_Write(PortMidiStream* stream, PmEvent* buffer, int32_t length)
{
    if (!openDevice(stream) || (!buffer && length > 0))
        return pmBadPtr;
    for (int32_t i = 0; i < length; ++i) {
        const PmError result = Pm_WriteShort(stream, buffer[i].timestamp, buffer[i].message);
        if (result != pmNoError)
            return result;
    }
    return pmNoError;
}

int Pm_HasHostError(PortMidiStream* stream)
{
    (void)stream;
    return hostError;
}

void Pm_GetHostErrorText(char* msg, unsigned int len)
{
    if (!msg || len == 0)
        return;
    snprintf(msg, len, "%s", hostError ? hostErrorText : "");
    hostError = 0;
}

const char* Pm_GetErrorText(PmError errnum)
{
    switch (errnum) {
    case pmNoError:
        return "";
    case pmHostError:
        return "PortMidi: `Host error'";
    case pmInvalidDeviceId:
        return "PortMidi: `Invalid device ID'";
    case pmInsufficientMemory:
        return "PortMidi: `Insufficient memory'";
    case pmBufferTooSmall:
        return "PortMidi: `Buffer too small'";
    case pmBufferOverflow:
        return "PortMidi: `Buffer overflow'";
    case pmBadPtr:
        return "PortMidi: `Bad pointer'";
    case pmBadData:
        return "PortMidi: `Invalid MIDI message Data'";
    case pmInternalError:
        return "PortMidi: `Internal PortMidi Error'";
    case pmBufferMaxSize:
        return "PortMidi: `Buffer cannot be made larger'";
    default:
        return "PortMidi: `Illegal error number'";
    }
}

/* PortTime: the millisecond timer that ships in the same library. */

static pthread_t timerThread;
static atomic_int timerRunning;
static int timerStarted;
static unsigned long long timerStartMs;
static int timerResolution;
static PtCallback* timerCallback;
static void* timerUserData;

static void* timerLoop(void* unused)
{
    (void)unused;
    while (timerRunning) {
        Pt_Sleep(timerResolution);
        if (timerRunning)
            timerCallback(Pt_Time(), timerUserData);
    }
    return NULL;
}

PtError Pt_Start(int resolution, PtCallback* callback, void* userData)
{
    if (timerStarted)
        return ptAlreadyStarted;
    timerStartMs = monotonicMs();
    timerResolution = resolution > 0 ? resolution : 1;
    timerCallback = callback;
    timerUserData = userData;
    timerRunning = 1;
    if (callback && pthread_create(&timerThread, NULL, timerLoop, NULL) != 0) {
        timerRunning = 0;
        return ptHostError;
    }
    timerStarted = 1;
    return ptNoError;
}

PtError Pt_Stop(void)
{
    if (!timerStarted)
        return ptAlreadyStopped;
    timerRunning = 0;
    if (timerCallback)
        pthread_join(timerThread, NULL);
    timerStarted = 0;
    return ptNoError;
}

int Pt_Started(void)
{
    return timerStarted;
}

PtTimestamp Pt_Time(void)
{
    return (PtTimestamp)(monotonicMs() - timerStartMs);
}

void Pt_Sleep(int32_t duration)
{
    struct timespec ts = {duration / 1000, (long)(duration % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
