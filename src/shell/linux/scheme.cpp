// The page's own scheme: trovik://localhost/ serves the page table, answers
// the bridge's calls (trovik://localhost/call/<n>) and takes the page's errors
// (trovik://localhost/call/page-error), nothing else.
#include <libsoup/soup.h>

#include <cstdint>
#include <cstring>

#include "base/text.h"
#include "shell/linux/parts.h"
#include "shell/page_files.h"

namespace trovik::shell {

// A null address is never the page's own. The origin's closing slash is part of the match, so a
// host that merely begins with localhost does not pass.
bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

bool is_call_path(std::string_view path) {
  constexpr std::string_view kCall = "/call/";
  // /call/7 passes; /call/page-error does not, as its tail is no number, which leaves it to the
  // separate test in serve.
  return path.starts_with(kCall) && parse_whole<uint64_t>(path.substr(kCall.size())).has_value();
}

namespace {

struct Response {
  int status;
  // Only a view: the types given here are literals or come from content_type_for's static table,
  // so they outlive the response.
  std::string_view type;
  std::string body;
};

Response find_page(WebKitURISchemeRequest* request) {
  if (!is_own_page(webkit_uri_scheme_request_get_uri(request))) {
    return {404, "text/plain; charset=utf-8", "Not found"};
  }
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // A missing path or a bare / means the start page.
  std::string path = raw && std::strcmp(raw, "/") != 0 ? raw : "/index.html";
  if (auto bytes = load_page_file(path)) return {200, content_type_for(path), std::move(*bytes)};
  return {404, "text/plain; charset=utf-8", "Not found"};
}

void respond(WebKitURISchemeRequest* request, Response page, const std::string& policy) {
  auto* text = new std::string(std::move(page.body));
  // The bytes own the heap string and delete it with their last reference, so the stream can still
  // be read after this function has returned.
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  std::string type(page.type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // These headers replace every other one, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  // With nosniff the declared type is binding: a script served under a wrong one would not run.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Takes over the headers, which is why they are not released below with the other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* policy = static_cast<const std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Copies the pointer, not the policy, so the reply may come after serve has returned: the string
  // registered with the scheme stays in place.
  auto reply = [policy](WebKitURISchemeRequest* call, int status, std::string text) {
    respond(call, {status, "application/json", std::move(text)}, *policy);
  };
  // The path is checked for null here because both tests below turn it into a string view.
  const bool own = is_own_page(webkit_uri_scheme_request_get_uri(request)) && path;
  if (own && is_call_path(path)) {
    answer_page_call(request, reply);
    return;
  }
  if (own && path == kErrorPath) {
    answer_page_error(request, reply);
    return;
  }
  // A call path under a foreign origin ends here too, and find_page answers it with 404.
  respond(request, find_page(request), *policy);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::string policy) {
  auto* kept = new std::string(std::move(policy));  // lives as long as the context
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, kept, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace trovik::shell
