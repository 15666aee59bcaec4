// A real WebSocket client for the gateway's tests and benchmark: one
// websocketpp client endpoint on its own thread, any number of connections.
// Every operation on a connection runs on that thread (the library's
// connections may not be used from two threads at once).
#pragma once

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WsTestClient
{
public:
    typedef websocketpp::client<websocketpp::config::asio_client> Endpoint;

    struct Connection
    {
        websocketpp::connection_hdl hdl;
        std::atomic<bool> open{false};
        std::atomic<bool> closed{false};
        std::atomic<int> closeCode{0};
        std::mutex mutex;
        std::deque<std::string> received; ///< binary messages, oldest first
        std::atomic<size_t> receivedCount{0};
        bool keep = true; ///< false: count messages without storing them
    };
    typedef std::shared_ptr<Connection> ConnectionPtr;

    WsTestClient()
    {
        endpoint_.clear_access_channels(websocketpp::log::alevel::all);
        endpoint_.clear_error_channels(websocketpp::log::elevel::all);
        endpoint_.init_asio();
        // A loaded machine (or a sanitizer's build) may take seconds for a
        // handshake: the library's 5 s would fail connections the server
        // takes.
        endpoint_.set_open_handshake_timeout(60000);
        endpoint_.start_perpetual();
        thread_ = std::thread([this]() { endpoint_.run(); });
    }

    ~WsTestClient()
    {
        {
            std::lock_guard<std::mutex> lock(listMutex_);
            for (auto& c : connections_)
                OnThread([this, c]() {
                    websocketpp::lib::error_code ec;
                    if (c->open && !c->closed)
                        endpoint_.close(c->hdl, websocketpp::close::status::going_away, "", ec);
                });
        }
        OnThread([this]() {
            endpoint_.stop_perpetual();
            endpoint_.stop();
        });
        thread_.join();
    }

    /// Starts connecting; poll open/closed on the result.
    ConnectionPtr Connect(const std::string& uri, bool keepMessages = true)
    {
        auto c = std::make_shared<Connection>();
        c->keep = keepMessages;
        websocketpp::lib::error_code ec;
        Endpoint::connection_ptr con = endpoint_.get_connection(uri, ec);
        if (ec)
        {
            c->closed = true;
            return c;
        }
        std::weak_ptr<Connection> weak = c;
        con->set_open_handler([weak](websocketpp::connection_hdl) { if (auto p = weak.lock()) p->open = true; });
        con->set_fail_handler([weak](websocketpp::connection_hdl) { if (auto p = weak.lock()) p->closed = true; });
        con->set_close_handler([weak, this](websocketpp::connection_hdl h) {
            if (auto p = weak.lock())
            {
                websocketpp::lib::error_code e;
                auto cp = endpoint_.get_con_from_hdl(h, e);
                if (cp)
                    p->closeCode = cp->get_remote_close_code();
                p->closed = true;
            }
        });
        con->set_message_handler([weak](websocketpp::connection_hdl, Endpoint::message_ptr msg) {
            auto p = weak.lock();
            if (!p || msg->get_opcode() != websocketpp::frame::opcode::binary)
                return;
            if (p->keep)
            {
                std::lock_guard<std::mutex> lock(p->mutex);
                p->received.push_back(msg->get_payload());
            }
            p->receivedCount++;
        });
        c->hdl = con->get_handle();
        {
            std::lock_guard<std::mutex> lock(listMutex_);
            connections_.push_back(c);
        }
        OnThread([this, con]() { endpoint_.connect(con); });
        return c;
    }

    void SendBinary(const ConnectionPtr& c, const std::string& bytes)
    {
        OnThread([this, c, bytes]() {
            websocketpp::lib::error_code ec;
            endpoint_.send(c->hdl, bytes, websocketpp::frame::opcode::binary, ec);
        });
    }

    void SendText(const ConnectionPtr& c, const std::string& text)
    {
        OnThread([this, c, text]() {
            websocketpp::lib::error_code ec;
            endpoint_.send(c->hdl, text, websocketpp::frame::opcode::text, ec);
        });
    }

    void Close(const ConnectionPtr& c)
    {
        OnThread([this, c]() {
            websocketpp::lib::error_code ec;
            endpoint_.close(c->hdl, websocketpp::close::status::normal, "bye", ec);
        });
    }

    /// Host message framing: id low byte, id high byte, body.
    static std::string Frame(unsigned id, const std::string& body)
    {
        std::string out;
        out.push_back(char(id & 0xFF));
        out.push_back(char((id >> 8) & 0xFF));
        out += body;
        return out;
    }

    /// The login message: u16 LE length + JSON text, then optional extra bytes.
    static std::string LoginFrame(const std::string& json, const std::string& trailing = std::string())
    {
        std::string body;
        body.push_back(char(json.size() & 0xFF));
        body.push_back(char((json.size() >> 8) & 0xFF));
        body += json;
        body += trailing;
        return Frame(100, body);
    }

private:
    template <typename Work>
    void OnThread(Work work)
    {
        boost::asio::post(endpoint_.get_io_service(), work);
    }

    Endpoint endpoint_;
    std::thread thread_;
    std::mutex listMutex_;
    std::vector<ConnectionPtr> connections_;
};
