#pragma once
// The secrets real programs log, in every shape the redaction must find,
// and ordinary texts it must leave alone. The error log and the bundle tests
// plant the same rows.

#include <string>
#include <vector>

namespace ostrel::error_log::testing {

// A text holding secrets: none of `secrets` may survive it.
struct SecretText {
  std::string shape;
  std::string text;
  std::vector<std::string> secrets;
};

inline const std::vector<SecretText> &secret_texts() {
  static const std::vector<SecretText> rows = {
      // Well-known formats, by their shape alone.
      {"cloud access key id", "uploading with AKIAIOSFODNN7EXAMPLE now", {"AKIAIOSFODNN7EXAMPLE"}},
      {"cloud temporary key id", "assumed ASIAY34FZKBOKMUTVV7A for the role", {"ASIAY34FZKBOKMUTVV7A"}},
      {"cloud API key", "maps key AIzaSyA1234567890abcdefghijklmnopqrstuv rejected",
       {"AIzaSyA1234567890abcdefghijklmnopqrstuv"}},
      {"source-host token", "cloning with ghp_0123456789abcdefghijklmnopqrstuvwxyz",
       {"ghp_0123456789abcdefghijklmnopqrstuvwxyz"}},
      {"source-host app token", "installation ghs_ABCDEFGHIJ0123456789abcdefghijklmnop ready",
       {"ghs_ABCDEFGHIJ0123456789abcdefghijklmnop"}},
      {"source-host fine-grained token",
       "using github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU",
       {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"}},
      {"source-host project token", "pushed with glpat-Ab12Cd34Ef56Gh78Ij90", {"glpat-Ab12Cd34Ef56Gh78Ij90"}},
      {"chat bot token", "posting as xoxb-1234567890-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx",
       {"xoxb-1234567890-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx"}},
      {"chat app token", "socket mode xapp-1-A0123456789-0123456789012-abcdef0123456789",
       {"xapp-1-A0123456789-0123456789012-abcdef0123456789"}},
      {"model-provider key", "401 for sk-abcdefghijklmnopqrstuvwxyz0123456789ABCD",
       {"sk-abcdefghijklmnopqrstuvwxyz0123456789ABCD"}},
      {"model-provider project key", "401 for sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78St90",
       {"sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78St90"}},
      {"private key on one line",
       "key -----BEGIN PRIVATE KEY----- MIIEvQIBADANBgkqhkiG9w0BAQEFAASCSecretBody0001 "
       "-----END PRIVATE KEY-----",
       {"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCSecretBody0001"}},
      {"private key on several lines",
       "loaded -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAsecretKeyLineOne0123456789abcdef\n"
       "ZmFrZWtleWJvZHlsaW5lTwoSecretKeyLineTwo0123456789==\n-----END RSA PRIVATE KEY-----",
       {"MIIEowIBAAKCAQEAsecretKeyLineOne0123456789abcdef",
        "ZmFrZWtleWJvZHlsaW5lTwoSecretKeyLineTwo0123456789"}},
      // Credentials after Basic and Bearer, in and out of a header.
      {"Authorization header", "Authorization: Bearer s3cr3t-bearer-header", {"s3cr3t-bearer-header"}},
      {"Authorization pair", "request Authorization=Bearer c2VjcmV0LWNyZWQtMDEyMzQ1 sent",
       {"c2VjcmV0LWNyZWQtMDEyMzQ1"}},
      {"bearer in a sentence", "retrying with bearer s3cr3t-bearer-word", {"s3cr3t-bearer-word"}},
      {"basic in a sentence", "proxy said Basic dXNlcjpwYXNzd29yZA==", {"dXNlcjpwYXNzd29yZA=="}},
      // Passwords to the end of their value, and arguments of any length.
      {"password of words", "password: correct horse battery staple",
       {"correct", "horse", "battery", "staple"}},
      {"password option", "exec veltan-cli --password hunter2-cli --verbose", {"hunter2-cli"}},
      {"token option", "run --token tok-0123-cli-value --port 8080", {"tok-0123-cli-value"}},
      {"argument list", R"(spawned ["cli", "-v", "--password", "argv-secret-one", "--token", 'argv-secret-two'])",
       {"argv-secret-one", "argv-secret-two"}},
      // Encoded and escaped names.
      {"encoded redirect",
       "redirect_uri=https%3A%2F%2Fapp.example%2Fcb%3Faccess_token%3Denc0ded-secret-123%26state%3Dxyz",
       {"enc0ded-secret-123"}},
      {"JSON inside a JSON string", R"(payload "{\"password\":\"esc4ped-secret\",\"user\":\"bob\"}")",
       {"esc4ped-secret"}},
      {"escaped key name", R"(body {"\u0070assword": "unic0de-secret"})", {"unic0de-secret"}},
      {"element", "<login><user>bob</user><password>xml-secret-42</password></login>", {"xml-secret-42"}},
      {"token as URL user", "fetch https://ghs_abcdefghijklmnopqrstuvwxyz0123456789@github.example/o/r.git",
       {"ghs_abcdefghijklmnopqrstuvwxyz0123456789"}},
      // One secret's start hidden as the value before it.
      {"pair after a value", "access_token= Authorization=Bearer c2VjcmV0LWF1dGgtMDEyMzQ1",
       {"c2VjcmV0LWF1dGgtMDEyMzQ1"}},
      {"argument after an option", "--token --password s3cr3t-second-option", {"s3cr3t-second-option"}},
      {"key after a value", "token= -----BEGIN PRIVATE KEY----- MIIEvQIBADANBgkqhkiG9w0BAQEFSecretAfterValue -----END PRIVATE KEY-----",
       {"MIIEvQIBADANBgkqhkiG9w0BAQEFSecretAfterValue"}},
      {"escaped name after an option", R"(--token {"\u0070assword": "s3cr3t-escaped-tail"})",
       {"s3cr3t-escaped-tail"}},
      {"element attributes", R"(<password hint="none" token=s3cr3t-attribute>s3cr3t-element</password>)",
       {"s3cr3t-attribute", "s3cr3t-element"}},
      // The first release's shapes.
      {"query tokens", "GET https://api.example/c?refresh_token=s3cr3t-refresh&access_token=s3cr3t-access&page=2",
       {"s3cr3t-refresh", "s3cr3t-access"}},
      {"URL password", "proxy https://bob:s3cr3t-userinfo@proxy.example:3128/", {"s3cr3t-userinfo"}},
      {"bare JWT", "session restored from eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2VjcmV0LXNpZ25hdHVyZQ",
       {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEifQ.c2VjcmV0LXNpZ25hdHVyZQ"}},
      {"cookie header", "Set-Cookie: sid=s3cr3t-cookie; Path=/", {"s3cr3t-cookie"}},
      {"session id", "sessionId=s3cr3t-session-id", {"s3cr3t-session-id"}},
      {"custom auth header", "x-auth: s3cr3t-x-auth", {"s3cr3t-x-auth"}},
      {"signed URL", "GET https://b.example/o?X-Amz-Credential=s3cr3t-amz-cred&X-Amz-Signature=s3cr3t-amz-sig",
       {"s3cr3t-amz-cred", "s3cr3t-amz-sig"}},
      {"shared-access URL", "GET https://a.example/b?sv=2022&sig=s3cr3t-sas-sig&se=2026", {"s3cr3t-sas-sig"}},
      {"JSON in text", R"(body {"client_secret":"s3cr3t-in-text-json"})", {"s3cr3t-in-text-json"}},
  };
  return rows;
}

// Keys whose values are secrets, in JSON objects and "key=value" texts: the
// first release's words and the newer ones, with case and separator variants.
inline const std::vector<std::string> &secret_keys() {
  static const std::vector<std::string> keys = {
      "api_key", "apiKey",     "Authorization", "cookie",     "password",   "secret",
      "token",   "accessToken", "credential",   "sessionId",  "x-auth",     "private_key",
      "X-Amz-Signature", "pwd", "DB_PWD",       "passphrase", "Passphrase", "accessKey",
      "access-key", "ACCESS_KEY"};
  return keys;
}

inline std::string secret_value_for(const std::string &key) { return "s3cr3t-key-" + key; }

// Texts with no secret in them: they must come through as written.
inline const std::vector<std::string> &ordinary_texts() {
  static const std::vector<std::string> texts = {
      "falling back to basic rendering mode",
      "basic authentication failed",
      "Bearer token required",
      "author=jane reviewer=bob",
      "session started",
      "Unexpected token '<'",
      R"(Unexpected token '<', "<!DOCTYPE "... is not valid JSON)",
      "prompt_tokens=512 completion_tokens=128 total_tokens=640",
      "max_tokens: 4096 --max-tokens 2048",
      "token_count=7",
      "id 18446744073709551617 is larger than 2^64",
      "GET https://localhost:8443/api/v1/items?page=2 failed",
      "probe http://[::1]:3000/health and http://127.0.0.1:8080/",
      "mail bob@example.com about https://bob@host.example/",
      "the password is wrong",
      "token expired",
  };
  return texts;
}

}  // namespace ostrel::error_log::testing
