#include "selftest/looptest.h"

#include <algorithm>

#include "frames/crc16.h"
#include "platform/platform.h"
#include "selftest/report_hook.h"
#include "serial/com.h"

namespace scopetest {

namespace {

constexpr std::uint16_t SILENCE_LIMIT = 250;

// Starts a test's record: its pattern, and the clock for its wall time.
FrameRecord begin_record(int test, const char* pattern)
{
    FrameRecord record;
    record.test = test;
    record.pattern = pattern;
    record.wall_time_ns = elapsed_ns();
    return record;
}

// Completes the record with the test's result and hands it on.
int end_record(FrameRecord& record, int er)
{
    record.result = er;
    record.wall_time_ns = elapsed_ns() - record.wall_time_ns;
    report_test(record);
    return er;
}

// Tells the report hook how far the test has come: `sent` bytes of TX out,
// `received` bytes of RX taken back.
void under_way(const FrameRecord& record, const unsigned char* TX, std::uint16_t sent, const unsigned char* RX,
               std::uint16_t received)
{
    report_under_way({record.test, record.pattern, TX, sent, RX, received, record.stale});
}

// Takes what the ring holds into RX from position i on, never past RX[513].
void take_waiting(unsigned char* RX, std::uint16_t& i)
{
    char ch;
    while (i < FRAME_SIZE && readchr(&ch) == 0) RX[i++] = static_cast<unsigned char>(ch);
}

// How many bytes the ring holds unread.
std::uint16_t waiting()
{
    std::ptrdiff_t held = i_put.load(std::memory_order_acquire) - i_get.load(std::memory_order_relaxed);
    if (held < 0) held += static_cast<std::ptrdiff_t>(sizeof buffer);
    return static_cast<std::uint16_t>(held);
}

// Appends the CRC, drops what came in before (the record counts it), and
// sends the frame. Whatever comes back meanwhile is taken into RX after each
// byte: a far end that answers each byte at once (a wire) would otherwise
// overrun the ring's 511 bytes before the last byte is out. Returns how many
// bytes RX holds.
std::uint16_t send_frame(unsigned char* TX, unsigned char* RX, FrameRecord& record)
{
    std::uint16_t CRC = CRC16(TX, FRAME_DATA);
    TX[512] = static_cast<unsigned char>(CRC >> 8);
    TX[513] = static_cast<unsigned char>(CRC & 0xFF);
    record.stale = waiting();
    flush_rx();
    std::uint16_t i = 0;
    for (std::uint16_t k = 0; k < FRAME_SIZE; k++) {
        under_way(record, TX, k, RX, i);
        trans(TX[k]);
        take_waiting(RX, i);
    }
    return i;
}

// Takes the rest of the answer until 514 bytes or 250 empty polls in a row,
// then compares all 514 positions and checks the returned CRC. Returns er,
// and completes the record.
int judge_answer(const unsigned char* TX, unsigned char* RX, std::uint16_t i, FrameRecord& record)
{
    unsigned char er = 0;
    std::uint16_t timer = 0;
    char ch;
    while (i < FRAME_SIZE) {
        under_way(record, TX, FRAME_SIZE, RX, i);
        if (timer >= SILENCE_LIMIT) {
            er = 1;
            record.silence_ended = true;
            break;
        }
        if (readchr(&ch) != 0) {
            delay(1);
            timer++;
            continue;
        }
        timer = 0;
        RX[i] = static_cast<unsigned char>(ch);
        i++;
    }
    record.sent = FRAME_SIZE;
    record.received = i;
    std::copy(TX, TX + FRAME_SIZE, record.frame.begin());
    std::copy(RX, RX + FRAME_SIZE, record.answer.begin());
    for (i = 0; i < FRAME_SIZE; i++) {
        if (TX[i] != RX[i]) {
            er = 1;
            if (record.differences++ == 0) record.first_difference = i;
        }
    }
    std::uint16_t CRC = CRC16(RX, FRAME_DATA);
    std::uint16_t CRC_RX = static_cast<std::uint16_t>(RX[512] << 8 | RX[513]);
    if (CRC != CRC_RX) er = 1;
    record.crc_matched = CRC == CRC_RX;
    return er;
}

} // namespace

int looptest1()
{
    FrameRecord record = begin_record(1, PATTERN_NAMES[0]);
    unsigned char TX[800];
    unsigned char RX[800] = {};
    std::uint16_t data = 0, status = 0;
    for (std::uint16_t i = 0; i < FRAME_DATA; i++) {
        TX[i] = static_cast<unsigned char>(data & 0xFF);
        if (data < 255 && status == 0) data++;
        if (data > 0 && status == 1) data--;
        if (data == 255) status = 1;
        if (data == 0) status = 0;
    }
    std::uint16_t taken = send_frame(TX, RX, record);
    printf("%c%c%c17%%", 8, 8, 8);
    int er = judge_answer(TX, RX, taken, record);
    printf("%c%c%c33%%", 8, 8, 8);
    return end_record(record, er);
}

int looptest2()
{
    FrameRecord record = begin_record(2, PATTERN_NAMES[1]);
    unsigned char TX[800];
    unsigned char RX[800] = {};
    for (std::uint16_t i = 0; i < FRAME_DATA; i++) TX[i] = static_cast<unsigned char>(rand() % 255);
    std::uint16_t taken = send_frame(TX, RX, record);
    printf("%c%c%c50%%", 8, 8, 8);
    int er = judge_answer(TX, RX, taken, record);
    printf("%c%c%c67%%", 8, 8, 8);
    return end_record(record, er);
}

int looptest3()
{
    FrameRecord record = begin_record(3, PATTERN_NAMES[2]);
    unsigned char TX[800];
    unsigned char RX[800] = {};
    std::uint16_t status;
    for (std::uint16_t i = 0; i < FRAME_DATA; i++) {
        status = static_cast<std::uint16_t>(rand() % 2);
        TX[i] = status == 0 ? 0x00 : 0xFF;
    }
    std::uint16_t taken = send_frame(TX, RX, record);
    printf("%c%c%c75%%", 8, 8, 8);
    int er = judge_answer(TX, RX, taken, record);
    printf("%c%c%c100%%", 8, 8, 8);
    return end_record(record, er);
}

} // namespace scopetest
