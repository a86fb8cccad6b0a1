/*
 * Maps a status code to the reason phrase written on the response status line.
 */
#pragma once

// The reason phrase of an HTTP status line, shared by the development service and the tests'
// in-process HTTPS server.

#include <QByteArray>

namespace devservice {

inline QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Any status not listed gets the generic phrase "Status", so the status line stays
    // well-formed.
    default:
        return "Status";
    }
}

} // namespace devservice
