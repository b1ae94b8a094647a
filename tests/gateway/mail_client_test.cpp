// Requests as mail clients shape them, end to end through the built gateway
// and the real quorimal: replies to a confirmation mail, HTML-only mail,
// commands in the Subject, quoted text and footers. Each checks the command
// text quorimal was handed and the list file afterwards.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway_harness.h"

namespace gateway_test {
namespace {

// The confirmation number in the messages; a test puts the number really
// given out in its place.
constexpr const char* kNumberInMessages = "0660bd64";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
    text.replace(at, from.size(), to), at += to.size();
  return text;
}

class MailClient : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    if (quorimal_binary().empty()) GTEST_SKIP() << "this build has no quorimal";
    // quorimal as the gateway runs it, but keeping a copy of the request
    // file, which the gateway removes once the run is over.
    use_fake_quorimal("cp FUNCTION.REQ ../seen.req\nexec '" + quorimal_binary() + "' \"$@\"");
  }

  // Asks for a subscription to FANS in confirmation mode as `address`, and
  // returns the number the reply's Subject carries.
  std::string confirmation_number_for(const std::string& address) {
    const GatewayRun result = run(request_mail("subscribe fans\n"), address);
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::string mail = sent_mail();
    const std::string tag = "Subject: Re: my lists (confirm ";
    const std::size_t at = mail.find(tag);
    EXPECT_NE(at, std::string::npos) << mail;
    if (at == std::string::npos) return "";
    const std::string number = mail.substr(at + tag.size(), 8);
    EXPECT_EQ(mail.substr(at + tag.size() + 8, 2), ")\n") << mail;
    EXPECT_NE(mail.find("\n  confirm " + number + "\n"), std::string::npos) << mail;
    return number;
  }

  std::string client_message(const std::string& name) {
    return read_file(std::string(GATEWAY_MESSAGES) + "/mail_clients/" + name).value_or("");
  }
};

TEST_F(MailClient, RequestsAsMailClientsShapeThemDoWhatTheSubscriberMeant) {
  const struct {
    const char* file;
    // Who asked for the confirmation number the message quotes (in
    // confirmation mode); nullptr: no confirmation mode.
    const char* number_for;
    const char* fans_before;
    const char* request;  // the command text quorimal is given; NUMBER: the number
    const char* fans_after;
  } cases[] = {
      // Replies to a confirmation mail.
      {"thunderbird_reply.eml", "ann@example.org", "", "confirm NUMBER\n\n", "ann@example.org\r\n"},
      {"gmail_reply.eml", "ann@example.org", "", "Yes please!\n\n\nconfirm NUMBER\n",
       "ann@example.org\r\n"},
      {"outlook_reply.eml", "ann@example.org", "", "Thanks,\nAnn\n\nconfirm NUMBER\n",
       "ann@example.org\r\n"},
      {"apple_mail_reply.eml", "ann@example.org", "", "  confirm NUMBER\n\nSent from my iPhone\n\n",
       "ann@example.org\r\n"},
      // A quoted number confirms the subscription it was given out for,
      // whoever sends it: here Bob's, from a thread Ann answers.
      {"old_thread_confirm.eml", "bob@example.org", "",
       "Is this still the right address?\n\nconfirm NUMBER\n", "bob@example.org\r\n"},
      // No quoted command but a confirmation is ever carried out.
      {"quoted_subscribe_other.eml", nullptr, "", "query\n\n", ""},
      {"html_only.eml", nullptr, "",
       "subscribe fans\nViele Gr\xc3\xbc\xc3\x9f"
       "e\nJ\xc3\xbcrgen\n",
       "ann@example.org\r\n"},
      {"subject_only.eml", nullptr, "", "subscribe fans\n", "ann@example.org\r\n"},
      {"subject_reply_unsubscribe.eml", nullptr, "ann@example.org\r\nbob@example.org\r\n",
       "unsubscribe FANS\n", "bob@example.org\r\n"},
      {"subject_encoded.eml", nullptr, "",
       "subscribe fans \xe2\x80\x94 gr\xc3\xbc\xc3\x9f"
       "e\n",
       "ann@example.org\r\n"},
      {"provider_footer.eml", nullptr, "", "subscribe fans\n\n", "ann@example.org\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(list_path("FANS.ML"), c.fans_before);
    write_file(list_path("OTHER.ML"), "");
    std::remove(list_path("quorimal.con").c_str());
    std::remove(list_path("GATEWAY.QTA").c_str());  // each case starts a new day of replies
    settings_.erase(std::remove_if(settings_.begin(), settings_.end(),
                                   [](const auto& setting) { return setting.first == "mode"; }),
                    settings_.end());
    std::string message = client_message(c.file);
    ASSERT_FALSE(message.empty());
    std::string number;
    if (c.number_for != nullptr) {
      settings_.emplace_back("mode", "CONFIRM");
      number = confirmation_number_for(c.number_for);
      ASSERT_EQ(number.size(), 8u);
      ASSERT_NE(number, kNumberInMessages);
      message = replace_all(message, kNumberInMessages, number);
    }

    std::remove((root() + "/seen.req").c_str());
    const GatewayRun result = run(message, "ann@example.org");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(read_file(root() + "/seen.req"),
              "Apparently-From: ann@example.org\n\n" + replace_all(c.request, "NUMBER", number));
    EXPECT_EQ(read_file(list_path("FANS.ML")), c.fans_after);
    EXPECT_EQ(read_file(list_path("OTHER.ML")), "");
  }
}

// A Subject that is not ASCII goes out encoded, so that every mail path
// carries it and every client shows it.
TEST_F(MailClient, ANonAsciiSubjectIsEncodedInTheReply) {
  write_file(list_path("FANS.ML"), "");
  const GatewayRun result = run(client_message("subject_encoded.eml"), "ann@example.org");
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string mail = sent_mail();
  const std::string head = mail.substr(0, mail.find("\n\n"));
  for (const char c : head) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << head;
  const std::size_t subject = head.find("\nSubject: Re: subscribe fans ");
  ASSERT_NE(subject, std::string::npos) << head;
  EXPECT_NE(head.find("=?", subject), std::string::npos) << head;
  EXPECT_NE(head.find("?=", subject), std::string::npos) << head;
}

TEST_F(MailClient, ListHeadersPointAtTheRequestAddress) {
  const std::string config = root() + "/headers.conf";
  write_file(config, "from = lists-request@example.org\n");
  const std::string out = root() + "/headers.out";
  const std::string command = "'" + gateway_binary() + "' --config='" + config +
                              "' --list-headers FANS > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(out).value_or("");
  EXPECT_EQ(read_file(out),
            "List-Id: FANS <fans.example.org>\n"
            "List-Help: <mailto:lists-request@example.org?subject=help>\n"
            "List-Subscribe: <mailto:lists-request@example.org?subject=subscribe%20FANS>\n"
            "List-Unsubscribe: <mailto:lists-request@example.org?subject=unsubscribe%20FANS>\n");

  // What an unsubscribe button sends with them is carried out.
  write_file(list_path("FANS.ML"), "ann@example.org\r\n");
  const GatewayRun result =
      run("From: ann@example.org\nTo: lists-request@example.org\nSubject: unsubscribe FANS\n\n");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(read_file(list_path("FANS.ML")), "");

  const std::string bad = "'" + gateway_binary() + "' --config='" + config +
                          "' --list-headers 'FANS>' > '" + out + "' 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
  EXPECT_EQ(read_file(out).value_or("").find("List-"), std::string::npos);
}

}  // namespace
}  // namespace gateway_test
