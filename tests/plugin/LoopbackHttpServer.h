/*
 * Accepts TCP connections on a loopback port picked by the system, reads one HTTP request from a
 * connection, stores it and answers 204. A background thread does the accepting, reading and
 * replying, one connection after another, while the test thread reads the results. The request
 * list is shared under the mutex; the stop flag and the connection counter are atomic. Destruction
 * raises the flag, joins the thread and closes the sockets that are still open.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A one-request HTTP server on 127.0.0.1 that records what it receives. `silent` accepts and
// reads the request but never answers, to keep a client waiting.
class LoopbackHttpServer
{
public:
    struct Request
    {
        std::string requestLine;
        std::string headers; // header lines, "\r\n"-separated
        std::string body;
    };

    explicit LoopbackHttpServer(bool silent = false) : silent(silent)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, so parallel tests do not collide; getsockname
        // below reads back the one chosen.
        addr.sin_port = 0;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(listener, 4);
        socklen_t len = sizeof(addr);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        // Started last: the listener and port are set by now, and a client that connects before
        // the first accept waits in the listen queue.
        thread = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer()
    {
        stop = true;
        // The thread polls in 50 ms steps, so it sees the flag soon. After the join nothing else
        // touches openConnections, which is why it needs no lock.
        thread.join();
        for (int fd : openConnections)
            ::close(fd);
        ::close(listener);
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

    bool waitForRequest(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return received.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !requests.empty(); });
    }

    std::vector<Request> getRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    int connectionCount() const { return connections.load(); }

private:
    bool readable(int fd, int timeoutMs)
    {
        // A hang-up by the peer also counts as readable; the read that follows then returns 0 and
        // ends the connection.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void run()
    {
        while (!stop)
        {
            if (!readable(listener, 50))
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connections;
            serve(fd);
        }
    }

    void serve(int fd)
    {
        std::string data;
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        bool continueSent = false;
        char buffer[4096];
        while (!stop)
        {
            // Runs once, when the blank line first shows up; it may arrive split over two reads,
            // so the whole buffer is searched.
            if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos)
            {
                // Header names are case-insensitive, so a lowered copy is searched and the stored
                // headers keep their case.
                std::string lower = data.substr(0, headerEnd);
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                const auto at = lower.find("content-length:");
                if (at != std::string::npos)
                    contentLength = std::stoul(lower.substr(at + 15));
                // A client that sends this header may hold its body back until the interim reply
                // arrives.
                if (!continueSent && lower.find("expect: 100-continue") != std::string::npos)
                {
                    const std::string reply = "HTTP/1.1 100 Continue\r\n\r\n";
                    (void) !::write(fd, reply.data(), reply.size());
                    continueSent = true;
                }
            }
            // The 4 is the blank-line separator: with headerEnd 60 and a body of 5 bytes, 69 bytes
            // are needed.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
                break;
            if (!readable(fd, 50))
                continue;
            const auto n = ::read(fd, buffer, sizeof(buffer));
            if (n <= 0)
            {
                ::close(fd);
                return;
            }
            data.append(buffer, size_t(n));
        }
        if (headerEnd == std::string::npos)
        {
            ::close(fd);
            return;
        }
        Request r;
        const auto lineEnd = data.find("\r\n");
        r.requestLine = data.substr(0, lineEnd);
        // For "POST /a HTTP/1.1\r\nA: b\r\n\r\n", lineEnd is 16 and headerEnd 22, which leaves the
        // 4 characters "A: b".
        r.headers = data.substr(lineEnd + 2, headerEnd - lineEnd - 2);
        r.body = data.substr(headerEnd + 4, contentLength);
        {
            // Stored before the reply goes out, so a client that has its 204 can count on the
            // request being listed.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
        }
        received.notify_all();
        if (silent)
        {
            // Left open so that the client keeps waiting; the destructor closes it.
            openConnections.push_back(fd);
            return;
        }
        const std::string reply = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void) !::write(fd, reply.data(), reply.size());
        ::close(fd);
    }

    const bool silent;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::vector<int> openConnections;
    std::mutex mutex;
    std::condition_variable received;
    std::vector<Request> requests;
    std::thread thread;
};
