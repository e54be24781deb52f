#include "reseau/liaison.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using quilmar::reseau::connecteASoiMeme;

namespace
{
sockaddr_in boucleLocale (int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return a;
}

int portDe (int fd)
{
    sockaddr_in a {};
    socklen_t t = sizeof (a);
    getsockname (fd, reinterpret_cast<sockaddr*> (&a), &t);
    return ntohs (a.sin_port);
}
} // namespace

// What a member scanning for a hub nobody runs can meet: its connect given the scanned port as
// its own source, which TCP completes as a link to itself.
TEST (Liaison, unLienASoiMemeNestPasUnChef)
{
    const int fd = socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (fd, 0);
    auto a = boucleLocale (0);
    ASSERT_EQ (bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)), 0);
    a = boucleLocale (portDe (fd));
    ASSERT_EQ (connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)), 0);
    EXPECT_TRUE (connecteASoiMeme (fd));
    close (fd);

    // An ordinary link, seen from both ends, and sockets that are not connected at all.
    const int ecoute = socket (AF_INET, SOCK_STREAM, 0);
    auto e = boucleLocale (0);
    ASSERT_EQ (bind (ecoute, reinterpret_cast<sockaddr*> (&e), sizeof (e)), 0);
    ASSERT_EQ (listen (ecoute, 1), 0);
    e = boucleLocale (portDe (ecoute));
    const int client = socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ (connect (client, reinterpret_cast<sockaddr*> (&e), sizeof (e)), 0);
    const int accepte = accept (ecoute, nullptr, nullptr);
    ASSERT_GE (accepte, 0);
    EXPECT_FALSE (connecteASoiMeme (client));
    EXPECT_FALSE (connecteASoiMeme (accepte));
    EXPECT_FALSE (connecteASoiMeme (ecoute));
    EXPECT_FALSE (connecteASoiMeme (-1));
    for (int f : { accepte, client, ecoute })
        close (f);
}
