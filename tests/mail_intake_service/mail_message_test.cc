// How a letter is read as it arrives: the attachments found in its parts, byte for byte, however
// the bytes are cut into pieces, and the bounds of its form, each taken at the bound and
// refused one past it.
#include "mail_intake_service/mail_message.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mail_intake_service/letter_spool.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex {
namespace {

using Found = std::vector<std::pair<std::string, std::string>>;  // file name, decoded content

// Expects bare LF line ends: text that already has CR LF would come out with two CRs.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Each Read makes a new spool and a new reader, so the cases of a test share nothing but the
// folder the spools are given.
class MailMessageTest : public ::testing::Test {
 protected:
  // Reads `letter` in pieces of `piece_size` bytes, as the intake does while it arrives.
  // The attachments found, or the reason the letter is refused.
  std::pair<Found, std::string> Read(const std::string& letter, size_t piece_size,
                                     MailMessage* message = nullptr) {
    LetterSpool spool(folder_);
    MailMessageReader reader;
    Found found;
    try {
      for (size_t at = 0; at < letter.size(); at += piece_size) {
        const std::string piece = letter.substr(at, piece_size);
        // The spool and the reader get the same bytes in the same order, since Finish is given the
        // spool's descriptor for the letter the reader has followed.
        spool.Append(piece);
        reader.Take(piece);
      }
      MailMessage read = reader.Finish(spool.fd());
      for (const MailAttachment& attachment : read.attachments) {
        std::string content;
        // Decoding happens here, while the spool still exists. The message moved out to the caller
        // outlives the spool, so callers should look only at its header fields.
        attachment.Decode([&](std::string_view piece) { content.append(piece); });
        found.emplace_back(attachment.file_name, content);
      }
      if (message != nullptr) *message = std::move(read);
    } catch (const LetterFormError& e) {
      // Only a refusal for the letter's form becomes a result; any other exception leaves Read and
      // fails the test. A letter refused by Take or Finish returns no attachments, and the
      // caller's message stays as it was.
      return {found, e.what()};
    }
    return {found, ""};
  }

  // Must stay above folder_, whose initializer uses it.
  testing::TempDir dir_;
  std::string folder_ = dir_.path() + "/";
};

// Ends without a blank line, so that each case can add more header fields before closing the
// header itself.
constexpr char kHeader[] = "From: Web Side <web@example.com>\nSubject: WebForMervo\n";

// The content is written as given, so for base64 the caller passes text already encoded. The line
// end added after it belongs to a boundary that follows: "first" is then found as "first". Where
// no boundary follows, it is part of the content, as in "all of it\n".
std::string Attachment(const std::string& name, const std::string& content,
                       const std::string& encoding = "8bit") {
  return "Content-Type: application/octet-stream\nContent-Transfer-Encoding: " + encoding +
         "\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" + content + "\n";
}

TEST_F(MailMessageTest, AttachmentsAreFoundByteForByteWhateverThePieces) {
  struct Case {
    const char* name;
    std::string letter;
    Found found;
  };
  // Several cases turn on what counts as a boundary line. With b and bb open, "--bbx" and "--b x"
  // are content, because something other than blanks follows the boundary, while "--b \t" does
  // open a part. In the empty part the closing boundary comes straight after the blank line of the
  // header, so its content is "".
  const std::vector<Case> cases = {
      {"two attachments beside a text",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=\"b\"\n\npreamble\n--b\n" +
           "Content-Type: text/plain\n\nThe files.\n--b\n" + Attachment("a.bin", "first") +
           "--b\n" + Attachment("b.zip", "c2Vjb25k", "base64") + "--b--\nepilogue\n",
       {{"a.bin", "first"}, {"b.zip", "second"}}},
      {"nested multiparts, the inner boundary longer than the outer",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
           "Content-Type: multipart/alternative; boundary=bb\n\n--bb\nContent-Type: "
           "text/plain\n\n--b is no boundary here\n--bb\n" +
           Attachment("inner.bin", "--bbx\n--b x\nin") + "--bb--\n--b\n" +
           Attachment("outer.bin", "out") + "--b--\n",
       {{"inner.bin", "--bbx\n--b x\nin"}, {"outer.bin", "out"}}},
      {"an outer boundary ends the inner multipart left open",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n" +
           "Content-Type: multipart/mixed; boundary=inner\n\n--inner\n" +
           Attachment("left-open.bin", "x") + "--outer\n" + Attachment("after.bin", "y") +
           "--outer--\n",
       {{"left-open.bin", "x"}, {"after.bin", "y"}}},
      {"blanks after a boundary, and no line end before the letter's end",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b \t\n" +
           Attachment("padded.bin", "p") + "--b--  ",
       {{"padded.bin", "p"}}},
      {"the last part without its closing boundary runs to the letter's end",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
           Attachment("cut.bin", "to the end"),
       {{"cut.bin", "to the end\n"}}},
      {"a letter that is one attachment",
       std::string(kHeader) + Attachment("whole.bin", "all of it"),
       {{"whole.bin", "all of it\n"}}},
      {"a name in the type only, and an empty part",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
           "Content-Type: application/zip; name=\"typed.zip\"\n\nz\n--b\n" +
           "Content-Disposition: attachment; filename=empty.bin\n\n--b--\n",
       {{"typed.zip", "z"}, {"empty.bin", ""}}},
      {"a letter attached to the letter is not looked into",
       std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
           "Content-Type: message/rfc822\n\nSubject: forwarded\nContent-Type: multipart/mixed; "
           "boundary=c\n\n--c\n" +
           Attachment("forwarded.bin", "f") + "--c--\n--b\n" + Attachment("own.bin", "o") +
           "--b--\n",
       {{"own.bin", "o"}}},
  };
  for (const Case& c : cases) {
    for (const bool crlf : {false, true}) {
      const std::string letter = crlf ? WithCrLf(c.letter) : c.letter;
      Found expected = c.found;
      if (crlf) {
        // Content sent as 8bit carries the line ends of the letter, so the expected bytes change
        // with it. The one base64 content, "second", has no line end and stays the same either
        // way.
        for (auto& [name, content] : expected) content = WithCrLf(content);
      }
      // Pieces of one byte cut every boundary and header line at each possible place, seven bytes
      // cut them at shifting places, and the last size hands over the letter uncut. All must give
      // the same result.
      for (const size_t piece_size : {size_t{1}, size_t{7}, letter.size()}) {
        SCOPED_TRACE(std::string(c.name) + (crlf ? ", CR LF" : ", LF") + ", pieces of " +
                     std::to_string(piece_size));
        MailMessage message;
        const auto [found, refusal] = Read(letter, piece_size, &message);
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(found, expected);
        EXPECT_EQ(message.subject, "WebForMervo");
        EXPECT_EQ(message.from_address, "web@example.com");
        EXPECT_EQ(message.from_name, "Web Side");
      }
    }
  }
}

// Each bound is taken as it stands and refused one past it, with its reason.
TEST_F(MailMessageTest, BoundsOfTheFormAreRefusedOnePastThem) {
  const size_t max_header = MimeReader::kMaxHeaderBytes;
  // A header block of `size` bytes, its blank line included.
  auto header_block = [](size_t size, const std::string& fields) {
    const std::string filler = "X-Filler: ";
    // The 2 stands for the two closing line ends. With kHeader (54 bytes) and the filler name (10
    // bytes), a block of 65536 bytes gets 65470 letters x. A size too small for the fields would
    // wrap the unsigned subtraction round to a huge length.
    return fields + filler + std::string(size - fields.size() - filler.size() - 2, 'x') + "\n\n";
  };
  auto letter_header_of = [&](size_t size) { return header_block(size, kHeader) + "body\n"; };
  // The letter's own header stays short here, so only the bound on a part's header can be met. The
  // counted block starts after the "--b" line.
  auto part_header_of = [&](size_t size) {
    return std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n" +
           header_block(size, "Content-Disposition: attachment; filename=p.bin\n") + "p\n--b--\n";
  };
  // `parts` parts in all: the letter, which is the multipart, and its leaves.
  auto parts_of = [](size_t parts) {
    std::string letter = std::string(kHeader) + "Content-Type: multipart/mixed; boundary=b\n\n";
    // Starts at 1 because the letter itself counts as a part: 1000 parts are the letter and 999
    // leaves, and 1001 are the letter and 1000 leaves.
    for (size_t i = 1; i < parts; ++i) letter += "--b\nContent-Type: text/plain\n\nx\n";
    return letter + "--b--\n";
  };
  // Multiparts nested `depth` deep, an attachment in the innermost.
  auto depth_of = [](size_t depth) {
    std::string letter = kHeader;
    // Each round writes the header of one multipart and opens its first part, whose header is the
    // next round's. From b10 on, the names begin with the open boundary b1, so a reader that
    // compared only the beginning of a line would close the wrong multipart.
    for (size_t i = 0; i < depth; ++i) {
      const std::string boundary = "b" + std::to_string(i);
      letter += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
    }
    return letter + Attachment("deep.bin", "d");
  };
  struct Case {
    const char* name;
    std::string letter;
    std::string refusal;  // empty: taken
  };
  // The header without end has 54 + 65536 bytes and no blank line, so it must be refused by its
  // length alone, with no end of the header to wait for.
  const std::vector<Case> cases = {
      {"the letter's header at the bound", letter_header_of(max_header), ""},
      {"the letter's header past it", letter_header_of(max_header + 1),
       "The letter's header is longer than 65536 bytes"},
      {"a header without end", std::string(kHeader) + std::string(max_header, 'x'),
       "The letter's header is longer than 65536 bytes"},
      {"a part's header at the bound", part_header_of(max_header), ""},
      {"a part's header past it", part_header_of(max_header + 1),
       "A header of a part is longer than 65536 bytes"},
      {"parts at the bound", parts_of(MimeReader::kMaxParts), ""},
      {"parts past it", parts_of(MimeReader::kMaxParts + 1), "The letter has more than 1000 parts"},
      {"nesting at the bound", depth_of(MimeReader::kMaxDepth), ""},
      {"nesting past it", depth_of(MimeReader::kMaxDepth + 1),
       "The letter's parts are nested more than 16 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 65536 is 16 times 4096, so the letter's header at the bound ends exactly with a piece, and
    // the one past it has its last byte in the next piece.
    const auto [found, refusal] = Read(c.letter, 4096);
    EXPECT_EQ(refusal, c.refusal);
    // What is taken is read whole.
    if (c.refusal.empty() && c.letter.find("filename=p.bin") != std::string::npos) {
      EXPECT_EQ(found, (Found{{"p.bin", "p"}}));
    }
    // No boundary is closed in the nested letter, so the attachment runs to the letter's end and
    // keeps the line end that Attachment adds.
    if (c.refusal.empty() && c.letter.find("deep.bin") != std::string::npos) {
      EXPECT_EQ(found, (Found{{"deep.bin", "d\n"}}));
    }
  }
}

}  // namespace
}  // namespace halvex
