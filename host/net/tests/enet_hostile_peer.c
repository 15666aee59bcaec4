/* A hostile native peer, written against libenet alone, for the tests of the
 * server's limits. It never logs in.
 *
 *   enet_hostile_peer handshake <port> <count> <seconds>
 *       Sends <count> connection requests from one UDP socket per 4000 (bound
 *       to 127.0.0.2) and never answers again: half-open handshakes.
 *   enet_hostile_peer idle <port> <count> <seconds>
 *       Connects <count> peers from 127.0.0.2 and keeps them serviced without
 *       ever sending a message. Prints "connected N" and "disconnected N" as
 *       the numbers change.
 *
 * Prints "ready" once its requests are out, then runs for <seconds>.
 */
#include <enet/enet.h>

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

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: %s handshake|idle <port> <count> <seconds>\n", argv[0]);
        return 2;
    }
    const int idle = strcmp(argv[1], "idle") == 0;
    const int port = atoi(argv[2]);
    const int count = atoi(argv[3]);
    const double seconds = atof(argv[4]);
    if (enet_initialize() != 0)
        return 1;
    setvbuf(stdout, NULL, _IOLBF, 0);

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
            enet_host_connect(hosts[h], &server, 3, 0);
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
