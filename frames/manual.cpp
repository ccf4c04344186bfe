#include "frames/crc16.h"
#include "frames/input.h"
#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"

namespace scopetest {

namespace {

constexpr std::uint16_t TERMINATOR = 0x00DF;

// The entry: bytes into RTU_frame until DF, which is stored at index n. A
// frame with room for no more data bytes, or the end of standard input,
// ends the entry as if DF had been typed, so the frame never overflows and
// the screen never keeps prompting. Returns n, the number of data bytes.
std::uint16_t enter_frame(unsigned char* RTU_frame, std::uint16_t most_data_bytes)
{
    std::uint16_t temp = 0;
    std::uint16_t count = 0;
    printf("\nRTU_frame[%d] (e.g 01) = ", count);
    for (;;) {
        Size_Temp = 2;
        INPUT(&temp);
        if (feof(stdin)) {
            printf("\nEnd of input: the frame ends here, as if DF had been typed");
            break;
        }
        RTU_frame[count] = static_cast<unsigned char>(temp & 0xFF);
        count++;
        if (temp != TERMINATOR && count == most_data_bytes) {
            printf("\nFrame full at %d bytes: it ends here, as if DF had been typed", count);
            break;
        }
        printf("RTU_frame[%d] (e.g 01) = ", count);
        if (temp == TERMINATOR) return static_cast<std::uint16_t>(count - 1);
    }
    RTU_frame[count] = static_cast<unsigned char>(TERMINATOR);
    return count;
}

// Lists each byte, then sends it; then drops what came in meanwhile and
// watches the answer.
void send_frame(const unsigned char* RTU_frame, std::uint16_t frame_length)
{
    // frame_length is the index of the last byte; for an empty frame it is
    // 0xFFFF and the 16-bit length below is 0, so nothing goes out.
    std::uint16_t length = static_cast<std::uint16_t>(frame_length + 1);
    printf("\n\nSending RTU Frame (HEX): -\n");
    for (std::uint16_t count = 0; count < length; count++) {
        printf("%X ", RTU_frame[count]);
        trans(RTU_frame[count]);
    }
    printf("\n\nFinished Sending RTU Frame");
    flush_rx();
    test_RX();
}

void heading(const char* title, const char* underline)
{
    clrscr();
    printf("%s", title);
    printf("%s", underline);
    printf("\nEnter RTU_frame in byte's enter 'DF' when finished");
}

} // namespace

void manual_RTU()
{
    unsigned char RTU_frame[512];
    std::uint16_t CRC;
    unsigned char CRC_HI, CRC_LO;
    heading("\n\nManual RTU frame with added CRC", "\n---------------------------------");
    std::uint16_t n = enter_frame(RTU_frame, 510);
    CRC = CRC16(RTU_frame, n);
    printf("\nCalulated CRC (Hex):     %X", CRC);
    CRC_LO = static_cast<unsigned char>(CRC & 0xFF);
    CRC_HI = static_cast<unsigned char>(CRC >> 8);
    RTU_frame[n] = CRC_HI;
    RTU_frame[n + 1] = CRC_LO;
    std::uint16_t frame_length = static_cast<std::uint16_t>(n + 1);
    printf("\nTotal Frame Length (Dec): %d", static_cast<std::uint16_t>(frame_length + 1));
    send_frame(RTU_frame, frame_length);
}

void manual()
{
    unsigned char RTU_frame[512];
    heading("\n\nManual RTU frame no CRC", "\n-------------------------");
    std::uint16_t n = enter_frame(RTU_frame, 511);
    std::uint16_t frame_length = static_cast<std::uint16_t>(n - 1);
    printf("\nTotal Frame Length (Dec): %d", static_cast<std::uint16_t>(frame_length + 1));
    send_frame(RTU_frame, frame_length);
}

} // namespace scopetest
