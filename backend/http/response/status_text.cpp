/*
 * Maps a status code to its reason phrase with one stateless switch; the response writer puts the
 * phrase after the code in the status line.
 */
#include "http/response/status_text.hpp"

namespace http {

// Each view refers to a string literal, so it stays valid for the whole run.
std::string_view StatusText(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    // AppendStatusLine writes the 200 and 304 lines whole without calling this, so their phrases
    // must be kept the same there.
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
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
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    // AppendStatusLine adds the space after the code itself, so an empty phrase still leaves it in
    // place: 599 goes out as "HTTP/1.1 599 " plus CRLF.
    default:
      return {};
  }
}

}  // namespace http
