/* A hostile native peer, written against libenet alone, for the tests of the
 * server's limits. It never logs in.
 *
 *   enet_hostile_peer handshake <port> <count> <seconds>
 *       Sends <count> connection requests from one UDP socket per 4000 (bound
 *       to 127.0.0.2) and never answers again: half-open handshakes.
 *   enet_hostile_peer spread <port> <count> <seconds>
 *       From each of 20 addresses (127.0.0.2 to 127.0.0.21) sends <count>
 *       connection requests every 50 ms and never answers: a flood of
 *       half-open handshakes from many addresses that goes on.
 *   enet_hostile_peer idle <port> <count> <seconds>
 *       Connects <count> peers from 127.0.0.2 and keeps them serviced without
 *       ever sending a message. Prints "connected N" and "disconnected N" as
 *       the numbers change; a request left unanswered counts as disconnected
 *       after 3 s.
 *
 *   enet_hostile_peer fragments <port> <count> <seconds>
 *       Connects one peer from 127.0.0.2, then announces one packet of 8 MiB
 *       and <count> packets of 1.5 MiB on channel 1, sending only the first
 *       fragment of each (hand-made datagrams). The server must hold little
 *       of what never completes.
 *
 * Prints "ready" once its requests are out, then runs for <seconds>.
 */
#include <enet/enet.h>
#include <enet/protocol.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define PEERS_PER_HOST 4000

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The first fragment of a reliable packet of totalLength bytes: a datagram
 * as ENet would send it, without a checksum or a sent time. */
static void SendFirstFragment(ENetHost* host, ENetPeer* peer, enet_uint8 channel, enet_uint16 sequence,
                              enet_uint32 totalLength)
{
    static unsigned char datagram[1200];
    const enet_uint32 fragmentLength = 1000;
    const enet_uint16 peerId = (enet_uint16)(peer->outgoingPeerID |
                                             (peer->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT));
    const enet_uint16 wirePeerId = ENET_HOST_TO_NET_16(peerId);
    memcpy(datagram, &wirePeerId, 2);
    ENetProtocolSendFragment fragment;
    memset(&fragment, 0, sizeof(fragment));
    fragment.header.command = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    fragment.header.channelID = channel;
    fragment.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(sequence);
    fragment.startSequenceNumber = ENET_HOST_TO_NET_16(sequence);
    fragment.dataLength = ENET_HOST_TO_NET_16((enet_uint16)fragmentLength);
    fragment.fragmentCount = ENET_HOST_TO_NET_32((totalLength + fragmentLength - 1) / fragmentLength);
    fragment.fragmentNumber = 0;
    fragment.totalLength = ENET_HOST_TO_NET_32(totalLength);
    fragment.fragmentOffset = 0;
    memcpy(datagram + 2, &fragment, sizeof(fragment));
    memset(datagram + 2 + sizeof(fragment), 'f', fragmentLength);
    ENetBuffer buffer;
    buffer.data = datagram;
    buffer.dataLength = 2 + sizeof(fragment) + fragmentLength;
    enet_socket_send(host->socket, &peer->address, &buffer, 1);
}

static int Fragments(int port, int count, double seconds)
{
    ENetAddress local, server;
    enet_address_set_host(&local, "127.0.0.2");
    local.port = 0;
    enet_address_set_host(&server, "127.0.0.1");
    server.port = (enet_uint16)port;
    ENetHost* host = enet_host_create(&local, 1, 3, 0, 0);
    if (!host)
        return 1;
    ENetPeer* peer = enet_host_connect(host, &server, 3, 0);
    ENetEvent event;
    const double end = Now() + seconds;
    int connected = 0;
    while (!connected && Now() < end)
        while (enet_host_service(host, &event, 10) > 0)
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                connected = 1;
    if (!connected)
        return 1;
    enet_uint16 sequence = 1;
    SendFirstFragment(host, peer, 1, sequence++, 8u * 1024 * 1024);
    for (int i = 0; i < count; ++i)
        SendFirstFragment(host, peer, 1, sequence++, 1536u * 1024);
    printf("ready\n");
    int disconnected = 0;
    while (Now() < end)
        while (enet_host_service(host, &event, 10) > 0)
            if (event.type == ENET_EVENT_TYPE_DISCONNECT && !disconnected)
            {
                disconnected = 1;
                printf("disconnected 1\n");
            }
            else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
    enet_host_destroy(host);
    return 0;
}

static int Spread(int port, int count, double seconds)
{
    enum { Addresses = 20 };
    ENetHost* hosts[Addresses];
    ENetAddress server;
    enet_address_set_host(&server, "127.0.0.1");
    server.port = (enet_uint16)port;
    for (int a = 0; a < Addresses; ++a)
    {
        char name[32];
        snprintf(name, sizeof name, "127.0.0.%d", a + 2);
        ENetAddress local;
        enet_address_set_host(&local, name);
        local.port = 0;
        hosts[a] = enet_host_create(&local, (size_t)count, 3, 0, 0);
        if (!hosts[a])
        {
            fprintf(stderr, "cannot create an ENet host on %s\n", name);
            return 1;
        }
    }
    const double end = Now() + seconds;
    int rounds = 0;
    while (Now() < end)
    {
        /* Forgotten here, unknown to the server: each round is new requests. */
        for (int a = 0; a < Addresses; ++a)
        {
            for (size_t i = 0; i < hosts[a]->peerCount; ++i)
                enet_peer_reset(&hosts[a]->peers[i]);
            for (int i = 0; i < count; ++i)
                enet_host_connect(hosts[a], &server, 3, 0);
            enet_host_flush(hosts[a]);
        }
        if (++rounds == 2)
            printf("ready\n");
        usleep(50000);
    }
    for (int a = 0; a < Addresses; ++a)
        enet_host_destroy(hosts[a]);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: %s handshake|spread|idle|fragments <port> <count> <seconds>\n", argv[0]);
        return 2;
    }
    const int idle = strcmp(argv[1], "idle") == 0;
    const int port = atoi(argv[2]);
    const int count = atoi(argv[3]);
    const double seconds = atof(argv[4]);
    if (enet_initialize() != 0)
        return 1;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[1], "fragments") == 0)
        return Fragments(port, count, seconds);
    if (strcmp(argv[1], "spread") == 0)
        return Spread(port, count, seconds);

    ENetAddress local, server;
    enet_address_set_host(&local, "127.0.0.2");
    local.port = 0;
    enet_address_set_host(&server, "127.0.0.1");
    server.port = (enet_uint16)port;

    const int numHosts = (count + PEERS_PER_HOST - 1) / PEERS_PER_HOST;
    ENetHost** hosts = calloc((size_t)numHosts, sizeof(ENetHost*));
    int left = count;
    for (int h = 0; h < numHosts; ++h)
    {
        const int n = left > PEERS_PER_HOST ? PEERS_PER_HOST : left;
        left -= n;
        hosts[h] = enet_host_create(&local, (size_t)n, 3, 0, 0);
        if (!hosts[h])
        {
            fprintf(stderr, "cannot create an ENet host on 127.0.0.2\n");
            return 1;
        }
        // In small bursts, so that the server's socket buffer takes them all.
        for (int i = 0; i < n; ++i)
        {
            ENetPeer* peer = enet_host_connect(hosts[h], &server, 3, 0);
            /* A request the server leaves unanswered (past its limits) is
             * given up after 3 s and counted as disconnected. */
            if (peer && idle)
                enet_peer_timeout(peer, 0, 3000, 3000);
            if (i % 50 == 49)
            {
                enet_host_flush(hosts[h]);
                usleep(2000);
            }
        }
        enet_host_flush(hosts[h]);
    }
    printf("ready\n");

    int connected = 0, disconnected = 0, shownConnected = -1, shownDisconnected = -1;
    const double end = Now() + seconds;
    while (Now() < end)
    {
        if (!idle)
        {
            usleep(50000);
            continue;
        }
        for (int h = 0; h < numHosts; ++h)
        {
            ENetEvent event;
            while (enet_host_service(hosts[h], &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    ++connected;
                else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                    ++disconnected;
                else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
        }
        if (connected != shownConnected || disconnected != shownDisconnected)
        {
            printf("connected %d\ndisconnected %d\n", connected, disconnected);
            shownConnected = connected;
            shownDisconnected = disconnected;
        }
        usleep(5000);
    }
    for (int h = 0; h < numHosts; ++h)
        enet_host_destroy(hosts[h]);
    free(hosts);
    enet_deinitialize();
    return 0;
}
