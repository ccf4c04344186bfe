#include "platform/platform.h"
#include "program/screens.h"
#include "serial/com.h"

namespace scopetest {

namespace {

// The bytes still waiting in the receive ring.
unsigned waiting()
{
    return static_cast<unsigned>((i_put.load() - i_get.load() + sizeof buffer) % sizeof buffer);
}

} // namespace

void test_RX()
{
    unsigned char ch;
    printf("\n\nRX Terminal");
    printf("\n-----------");
    printf("\nWaiting for message (press a key to stop)\n");
    for (;;) {
        if (kbhit()) {
            printf("\nOperation Aborted by User !!!!!!!! \n");
            return;
        }
        if (readchr(reinterpret_cast<char*>(&ch)) == 0) show_received(ch, waiting());
    }
}

void test_TX()
{
    unsigned char message[250];
    int count;
    clrscr();
    printf("\n\nRX Terminal");
    printf("\n-----------");
    printf("\nType your message hit [ENTER] to transmit: -\n\n");
    memset(message, 0xFF, sizeof message);
    gets(message);
    printf("\n\nSending Messaging: -\n");
    count = 0;
    while (count < 249 && message[count] != 0xFF) {
        printf("%c", message[count]);
        trans(message[count]);
        count++;
    }
    printf("\n\nMessage send..");
    test_RX();
}

} // namespace scopetest
