/*
 * Checks Encryption::decrypt against cipher text made by a separate implementation, the openssl
 * command line, so a test passes only when both agree on cipher, padding and text encoding. The
 * key and IV are not arguments of decrypt: a test puts them into a Config with settings() and
 * builds a VirtualSide from it, which has to exist while decrypt runs. encipher() uses the same
 * key and IV unless told otherwise. Input that cannot be deciphered has to come back as an empty
 * optional, and the last test also demands that nothing is logged about it.
 */
#include "utilities/encryption.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/virtual_side.h"

namespace korvanta {
namespace {

using testing::VirtualSide;

constexpr const char* kKey = "0123456789abcdef";
constexpr const char* kIv = "fedcba9876543210";

Config settings(std::string key = kKey, std::string iv = kIv) {
  Config config;
  config.aesKey = std::move(key);
  config.aesIv = std::move(iv);
  return config;
}

// Enciphers as the server does, with the openssl command line: AES-128-CBC, one-line Base64.
// Without padding the plain bytes must fill whole blocks and are taken as they are.
std::string encipher(const QByteArray& plain, const QByteArray& key = kKey, const QByteArray& iv = kIv,
                     bool pad = true) {
  // The -K and -iv options take hexadecimal digits, so the 16 raw bytes become 32 digits. Without
  // -A openssl would wrap the Base64 text into lines, and decrypt refuses line breaks.
  QStringList arguments = {"enc", "-aes-128-cbc", "-K", QString::fromLatin1(key.toHex()),
                           "-iv", QString::fromLatin1(iv.toHex()), "-base64", "-A"};
  // With -nopad openssl fails on input that is not a multiple of 16 bytes, which the exit code
  // check below then reports.
  if (!pad) arguments << "-nopad";
  QProcess openssl;
  openssl.start("openssl", arguments);
  EXPECT_TRUE(openssl.waitForStarted(10000)) << "openssl is not installed";
  openssl.write(plain);
  // openssl reads its input to the end before it finishes. With the channel left open it would go
  // on waiting, and waitForFinished would run out.
  openssl.closeWriteChannel();
  EXPECT_TRUE(openssl.waitForFinished(10000));
  // The EXPECT macros are used because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  const QByteArray text = openssl.readAllStandardOutput().trimmed();
  EXPECT_FALSE(text.isEmpty());
  return text.toStdString();
}

std::string toBase64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }
QByteArray fromBase64(const std::string& text) { return QByteArray::fromBase64(QByteArray::fromStdString(text)); }

TEST(EncryptionTest, DecryptsWhatTheServerEnciphered) {
  VirtualSide side(settings());
  const std::vector<std::string> plains = {
      "mqtt-password",
      "",                  // padding alone fills the block
      "0123456789ABCDEF",  // one whole block, then a block of padding
      "Grüße aus Łódź — 東京, Ελλάδα 🚀",
      std::string(1000, 'k') + "\n-----END PRIVATE KEY-----\n",
  };
  for (const auto& plain : plains) {
    // An empty optional is unequal to every string, so the empty plain text has to come back as a
    // present, empty value and not as none.
    EXPECT_EQ(Encryption::decrypt(encipher(QByteArray::fromStdString(plain))), plain) << plain;
  }
}

TEST(EncryptionTest, ReplacesMalformedUtf8) {
  VirtualSide side(settings());
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  // The literal is split because "\xFFcd" would be read as one long hex escape. The length counts
  // two letters, a bad byte, two letters and a bad byte.
  EXPECT_EQ(Encryption::decrypt(encipher(QByteArray("ab\xFF" "cd\xFE", 6))),
            "ab" + replacement + "cd" + replacement);
}

TEST(EncryptionTest, WrongPaddingGivesNone) {
  VirtualSide side(settings());
  // The last byte of a block tells how many padding bytes there are, from 1 to 16, and all of them
  // must hold that number. Here it is 0, then 17, then 3 with a 2 among the three, then 'P', which
  // is 80. The explicit size of 16 keeps the zero byte in the array.
  const std::vector<std::pair<const char*, QByteArray>> blocks = {
      {"last byte zero", QByteArray("ABCDEFGHIJKLMNO\x00", 16)},
      {"last byte above the block size", QByteArray("ABCDEFGHIJKLMNO\x11", 16)},
      {"padding bytes disagree", QByteArray("ABCDEFGHIJKLM\x03\x02\x03", 16)},
      {"no padding at all", QByteArray("ABCDEFGHIJKLMNOP", 16)},
  };
  for (const auto& [name, block] : blocks) {
    EXPECT_EQ(Encryption::decrypt(encipher(block, kKey, kIv, false)), std::nullopt) << name;
  }
  // The same route with padding that is right gives the text before it.
  EXPECT_EQ(Encryption::decrypt(encipher(QByteArray("ABCDEFGHIJKLMN\x02\x02", 16), kKey, kIv, false)),
            "ABCDEFGHIJKLMN");
}

TEST(EncryptionTest, TextThatIsNotStandardPaddedBase64GivesNone) {
  VirtualSide side(settings());
  const std::string valid = encipher("secret");  // one block: 22 characters and "=="
  ASSERT_EQ(Encryption::decrypt(valid), "secret");
  ASSERT_EQ(valid.substr(valid.size() - 2), "==");

  // Each of these would still give "secret" to a lenient decoder. Four characters are added so
  // that the length stays a multiple of four.
  const auto with = [&valid](std::string_view added) {
    std::string text = valid;
    // Each insertion allows for the ones before it: the characters land at 4, 8, 12 and 16, and 24
    // characters become 28 with "==" still at the end.
    for (size_t i = 0; i < added.size(); ++i) text.insert(4 * (i + 1), 1, added[i]);
    return text;
  };
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"empty", ""},
      {"line breaks inside", with("\n\n\n\n")},
      {"characters outside the alphabet", with("*!*!")},
      {"spaces inside", with("    ")},
      {"padding left off", valid.substr(0, valid.size() - 2)},
      {"plain words", "not base64 at all!!!"},
  };
  for (const auto& [name, text] : texts) {
    EXPECT_EQ(Encryption::decrypt(text), std::nullopt) << name;
  }
}

TEST(EncryptionTest, UrlSafeAlphabetGivesNone) {
  VirtualSide side(settings());
  // Find a cipher text that uses one of the two characters where the alphabets differ.
  for (int i = 0; i < 40; ++i) {
    const QByteArray plain = "secret-" + QByteArray::number(i);
    const std::string text = encipher(plain);
    // A text without these characters reads the same in both alphabets and would prove nothing.
    if (text.find_first_of("+/") == std::string::npos) continue;
    std::string urlSafe = text;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // The standard form has to decrypt first, so that the refusal below can only come from the
    // exchanged characters.
    ASSERT_EQ(Encryption::decrypt(text), plain.toStdString());
    EXPECT_EQ(Encryption::decrypt(urlSafe), std::nullopt) << urlSafe;
    return;
  }
  FAIL() << "no cipher text with '+' or '/'";
}

TEST(EncryptionTest, CipherTextOfPartBlocksGivesNone) {
  VirtualSide side(settings());
  const QByteArray bytes = fromBase64(encipher("a text longer than one block"));
  // The 28 characters of plain text are padded to two blocks of 16. The lengths tried below, 31,
  // 33 and 15, are encoded as valid Base64 again, so that the block length is what fails.
  ASSERT_EQ(bytes.size(), 32);
  EXPECT_EQ(Encryption::decrypt(toBase64(bytes.left(31))), std::nullopt);
  EXPECT_EQ(Encryption::decrypt(toBase64(bytes + "x")), std::nullopt);
  EXPECT_EQ(Encryption::decrypt(toBase64(bytes.left(15))), std::nullopt);
}

TEST(EncryptionTest, AnotherKeyNeverGivesThePlainText) {
  const std::string plain = "the service account's private key";
  const std::string text = encipher(QByteArray::fromStdString(plain));
  const std::vector<std::pair<std::string, std::string>> others = {
      {"0123456789abcdeg", kIv},  // one bit away
      {"ffffffffffffffff", kIv},
  };
  for (const auto& [key, iv] : others) {
    VirtualSide side(settings(key, iv));
    const std::optional<std::string> result = Encryption::decrypt(text);
    // This expectation is the general rule. The stricter one below depends on the chosen values:
    // under a wrong key, roughly one text in 256 ends in a byte that passes for padding, so a
    // changed text, key or IV may need another look.
    EXPECT_NE(result, plain) << key;
    // These vectors fail the padding check (deterministic: CBC with fixed key, IV and text).
    EXPECT_EQ(result, std::nullopt) << key;
  }
}

TEST(EncryptionTest, MissingOrMalformedSettingsGiveNone) {
  const std::string text = encipher("mqtt-password");
  const std::string key = kKey;
  const std::string iv = kIv;
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"no key", "", iv},
      {"no IV", key, ""},
      {"neither", "", ""},
      {"key one character long", key + "0", iv},  // its first 16 bytes are the right key
      {"IV one character long", key, iv + "0"},
      {"key one character short", key.substr(0, 15), iv},
      {"IV one character short", key, iv.substr(0, 15)},
  };
  for (const auto& [name, caseKey, caseIv] : cases) {
    VirtualSide side(settings(caseKey, caseIv));
    EXPECT_EQ(Encryption::decrypt(text), std::nullopt) << name;
  }
  // The same text decrypts under the right settings, which shows that the settings and not the
  // text caused the failures above.
  VirtualSide side(settings());
  EXPECT_EQ(Encryption::decrypt(text), "mqtt-password");
}

TEST(EncryptionTest, FailuresAreSilent) {
  VirtualSide side(settings());
  const std::string text = encipher("mqtt-password");
  // One success, one failure in decoding and one in padding run before the log is looked at, so a
  // record from any of them fails the test.
  EXPECT_EQ(Encryption::decrypt(text), "mqtt-password");
  EXPECT_EQ(Encryption::decrypt("not base64"), std::nullopt);
  EXPECT_EQ(Encryption::decrypt(encipher("ABCDEFGHIJKLMNOP", kKey, kIv, false)), std::nullopt);
  side.settle();
  EXPECT_TRUE(side.sender().logs().empty());
}

}  // namespace
}  // namespace korvanta
