// The bounce address of a list: quorimal-gateway --bounces=FANS as the mail
// server runs it for mail to fans-bounces@example.org, with the real
// quorimal doing the one removal there is. Reports only mark; a member
// marked on bounce_days days gets one probe, and only a report that comes
// back to that probe's own address removes the member.

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "gateway_harness.h"
#include "support/independent_hmac.h"

namespace gateway_test {
namespace {

constexpr const char* kMembers =
    "ann@example.net\r\nBob@Example.net\r\ncat@example.com\r\ndan@gmail.com\r\n"
    "eve@contoso.com\r\nfay@example.info\r\n";

std::string message_file(const std::string& name) {
  return read_file(std::string(GATEWAY_MESSAGES) + "/bounces/" + name).value_or("");
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }
std::int64_t today() { return now() / 86400; }

// The probe's MAC, made here with the crypto library apart from the
// gateway's code: HMAC-SHA-256 of the list, the address and the time, its
// first eight bytes as hex.
std::string probe_mac(const std::string& key, const std::string& address, std::int64_t time) {
  return quorimal_test::hmac_hex(key,
                                 "bounce probe\nfans\n" + address + "\n" + std::to_string(time));
}

std::string probe_address(const std::string& time_hex, const std::string& mac) {
  return "fans-bounces+probe-" + time_hex + mac + "@example.org";
}

std::string hex_time(std::int64_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%08llx", static_cast<unsigned long long>(time));
  return text;
}

// A delivery report that bob's address failed, as a forger would write it:
// the standard form, nothing more.
std::string report_for(const std::string& address, const std::string& action = "failed",
                       const std::string& status = "5.1.1") {
  return "From: MAILER-DAEMON@mx.example.net\n"
         "To: fans-bounces@example.org\n"
         "Subject: Undelivered Mail Returned to Sender\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R\"\n\n"
         "--R\nContent-Type: text/plain\n\nYour message could not be delivered.\n\n"
         "--R\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.net\n\n"
         "Final-Recipient: rfc822; " +
         address + "\nAction: " + action + "\nStatus: " + status + "\n\n--R--\n";
}

class Bounces : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    if (!use_real_quorimal()) GTEST_SKIP() << "this build has no quorimal";
    write_file(list_path("FANS.ML"), kMembers);
    settings_.emplace_back("log", root() + "/gateway.log");
  }

  GatewayRun bounce(const std::string& message,
                    const std::string& recipient = "fans-bounces@example.org") {
    extra_env_ = {"RECIPIENT=" + recipient};
    return run(message, "", {"--bounces=FANS"});
  }
  std::string state() const { return read_file(list_path("GATEWAY.BNC")).value_or(""); }
  std::string members() const { return read_file(list_path("FANS.ML")).value_or(""); }
  std::string last_log_line() const {
    std::string log = read_file(root() + "/gateway.log").value_or("");
    if (!log.empty()) log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }
  // A key of the directory, as quorimal makes it: 32 bytes, mode 0600.
  std::string make_key() {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i * 7 + 1);
    write_file(list_path("QUORIMAL.KEY"), key, 0600);
    return key;
  }
};

// Reports as five kinds of mail servers write them name one member each, in
// their report and around it (the returned post names others); only the
// member whose delivery failed is marked, with today's date, and nothing is
// sent or removed.
TEST_F(Bounces, ReportsOfTheCommonServersMarkTheMemberTheyName) {
  const struct {
    const char* file;
    const char* member;
  } cases[] = {
      {"post_postfix_dsn.eml", "bob@example.net"},   {"post_exim_dsn.eml", "cat@example.com"},
      {"post_gmail_dsn.eml", "dan@gmail.com"},       {"post_exchange_ndr.eml", "eve@contoso.com"},
      {"post_qmail_legacy.eml", "fay@example.info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::remove(list_path("GATEWAY.BNC").c_str());
    const GatewayRun result = bounce(message_file(c.file));
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(state(), "FANS " + std::string(c.member) + " 0 " + std::to_string(today()) + "\n");
    EXPECT_NE(last_log_line().find("bounce: failed: "), std::string::npos) << last_log_line();
  }
  EXPECT_EQ(sendmail_calls(), 0);
  EXPECT_EQ(members(), kMembers);
}

// A delay is no failure: Postfix's delivery report of a delay and Exim's
// warning in plain text, and a failure given a 4.x.x status, mark nobody.
TEST_F(Bounces, DelaysAndTemporaryFailuresMarkNobody) {
  for (const std::string& message :
       {message_file("post_postfix_delayed.eml"), message_file("post_exim_delay_warning.eml"),
        report_for("bob@example.net", "failed", "4.2.2"),
        report_for("bob@example.net", "delayed", "5.0.0")}) {
    const GatewayRun result = bounce(message);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(last_log_line().find("nothing marked"), std::string::npos) << last_log_line();
  }
  EXPECT_EQ(state(), "");
  EXPECT_EQ(sendmail_calls(), 0);
}

// The third day of failures sends bob one probe, from an address whose token
// only bob's mail system sees; more reports that day send no other. The
// probe's own bounce removes bob through UNSUBSCRIBE, as quorimal logs it,
// and tells the owner.
TEST_F(Bounces, TheProbesOwnBounceRemovesTheMember) {
  settings_.emplace_back("owner", "owner@example.org");
  write_file(list_path("GATEWAY.BNC"), "FANS bob@example.net 0 " + std::to_string(today() - 2) +
                                           "," + std::to_string(today() - 1) + "\n");
  const std::int64_t before = now();
  ASSERT_EQ(bounce(message_file("post_postfix_dsn.eml")).status, 0);
  ASSERT_EQ(sendmail_calls(), 1);
  const std::vector<std::string> argv = sendmail_argv();
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[1], "-f");
  EXPECT_EQ(argv.back(), "bob@example.net");
  const std::string probe = argv[2];
  const std::string prefix = "fans-bounces+probe-";
  ASSERT_EQ(probe.rfind(prefix, 0), 0u) << probe;
  ASSERT_EQ(probe.size(), prefix.size() + 24 + std::string("@example.org").size()) << probe;
  const std::string token = probe.substr(prefix.size(), 24);
  const std::int64_t sent_at = std::stoll(token.substr(0, 8), nullptr, 16);
  EXPECT_GE(sent_at, before);
  EXPECT_LE(sent_at, now());
  const std::string key = read_file(list_path("QUORIMAL.KEY")).value_or("");
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(token.substr(8), probe_mac(key, "bob@example.net", sent_at));
  const std::string sent = sent_mail();
  EXPECT_NE(sent.find("To: bob@example.net"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Auto-Submitted: auto-generated"), std::string::npos) << sent;
  EXPECT_NE(sent.find("you need do\nnothing"), std::string::npos) << sent;

  for (const char* file : {"post_postfix_dsn.eml", "post_exim_dsn.eml"})
    ASSERT_EQ(bounce(message_file(file)).status, 0);
  EXPECT_EQ(sendmail_calls(), 1) << "a second probe";
  EXPECT_EQ(members(), kMembers);

  const GatewayRun removal = bounce(message_file("post_postfix_dsn.eml"), probe);
  EXPECT_EQ(removal.status, 0) << removal.errors;
  EXPECT_EQ(members(),
            "ann@example.net\r\ncat@example.com\r\ndan@gmail.com\r\neve@contoso.com\r\n"
            "fay@example.info\r\n");
  EXPECT_NE(read_file(list_path("QUORIMAL.LOG"))
                .value_or("")
                .find("Userid: bob@example.net, command: unsubscribe FANS"),
            std::string::npos);
  EXPECT_EQ(state().find("bob@"), std::string::npos) << state();
  EXPECT_EQ(state(), "FANS cat@example.com 0 " + std::to_string(today()) + "\n");
  EXPECT_EQ(sendmail_calls(), 2);
  EXPECT_EQ(sendmail_argv(),
            (std::vector<std::string>{"-i", "-f", "<>", "--", "owner@example.org"}));
  EXPECT_NE(sent_mail().find("Subject: bob@example.net removed from the list FANS"),
            std::string::npos)
      << sent_mail();
  EXPECT_NE(last_log_line().find("came back: removed from FANS; owner told"), std::string::npos)
      << last_log_line();

  // The same report again (a server that sent it twice) finds bob gone: no
  // second removal, no second notice.
  EXPECT_EQ(bounce(message_file("post_postfix_dsn.eml"), probe).status, 0);
  EXPECT_EQ(sendmail_calls(), 2);
  EXPECT_NE(last_log_line().find("probe token names no probe out"), std::string::npos)
      << last_log_line();
}

// Twenty forged reports, to the bounce address and to made-up probe
// addresses, remove nobody, even while bob's probe is out. The probe's real
// token then does.
TEST_F(Bounces, TwentyForgedReportsRemoveNobody) {
  const std::string key = make_key();
  const std::int64_t sent_at = now() - 3600;
  write_file(list_path("GATEWAY.BNC"), "FANS bob@example.net " + std::to_string(sent_at) + " " +
                                           std::to_string(today()) + "\n");
  const std::string good_mac = probe_mac(key, "bob@example.net", sent_at);
  const std::string time = hex_time(sent_at);
  std::string other_key = key;
  other_key[0] ^= 1;
  const std::string bob = report_for("bob@example.net");

  std::vector<std::pair<std::string, std::string>> forgeries;  // recipient, message
  for (const char* member : {"ann@example.net", "bob@example.net", "cat@example.com",
                             "dan@gmail.com", "eve@contoso.com", "fay@example.info"}) {
    forgeries.emplace_back("fans-bounces@example.org", report_for(member));
  }
  const std::string mac_of_cat = probe_mac(key, "cat@example.com", sent_at);
  for (const std::string& recipient : std::vector<std::string>{
           probe_address(time, "0000000000000000"),
           probe_address(time, good_mac.substr(0, 15) + (good_mac[15] == '0' ? "1" : "0")),
           probe_address(time, mac_of_cat),
           probe_address(hex_time(sent_at + 1), probe_mac(key, "bob@example.net", sent_at + 1)),
           probe_address(hex_time(sent_at - 86400), good_mac),
           probe_address(time, probe_mac(other_key, "bob@example.net", sent_at)),
           probe_address(time, good_mac.substr(0, 15)),
           probe_address(time, good_mac + "0"),
           "fans-bounces+probe-@example.org",
           "fans-bounces+probe-" + time + good_mac.substr(0, 15) + "g@example.org",
           "fans-bounces+" + time + good_mac + "@example.org",
           "fans-bounces+confirm-" + time + good_mac + "@example.org",
       }) {
    forgeries.emplace_back(recipient, bob);
  }
  // The real token on mail that is no report of a failure: an automatic
  // reply, and a delay.
  forgeries.emplace_back(probe_address(time, good_mac),
                         "From: bob@example.net\nSubject: Out of office\n\nBack on Monday.\n");
  forgeries.emplace_back(probe_address(time, good_mac),
                         report_for("bob@example.net", "delayed", "4.4.1"));
  ASSERT_EQ(forgeries.size(), 20u);

  for (const auto& [recipient, message] : forgeries) {
    SCOPED_TRACE(recipient);
    const GatewayRun result = bounce(message, recipient);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(members(), kMembers);
  }
  EXPECT_EQ(read_file(list_path("QUORIMAL.LOG")), std::nullopt);
  // The reports to the bounce address marked their members; none to a
  // probe address marked anyone.
  std::string marked =
      "FANS bob@example.net " + std::to_string(sent_at) + " " + std::to_string(today()) + "\n";
  for (const char* member : {"ann@example.net", "cat@example.com", "dan@gmail.com",
                             "eve@contoso.com", "fay@example.info"})
    marked += "FANS " + std::string(member) + " 0 " + std::to_string(today()) + "\n";
  EXPECT_EQ(state(), marked);

  ASSERT_EQ(bounce(bob, probe_address(time, good_mac)).status, 0);
  EXPECT_EQ(members().find("Bob@"), std::string::npos) << members();
}

// A token past the window removes nobody, though its MAC is good: the probe
// reached the member long enough ago, and its record is cleared.
TEST_F(Bounces, AProbeThatDoesNotBounceWithinTheWindowClearsTheRecord) {
  settings_.emplace_back("bounce_window", "2");
  settings_.emplace_back("bounce_days", "2");
  const std::string key = make_key();
  const std::int64_t sent_at = now() - 2 * 86400 - 60;
  write_file(list_path("GATEWAY.BNC"),
             "FANS bob@example.net " + std::to_string(sent_at) + " " + std::to_string(today() - 2) +
                 "\nFANS cat@example.com 0 " + std::to_string(today() - 2) + "," +
                 std::to_string(today()) + "\n");
  const GatewayRun result =
      bounce(report_for("bob@example.net"),
             probe_address(hex_time(sent_at), probe_mac(key, "bob@example.net", sent_at)));
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(members(), kMembers);
  // The next report finds bob's probe gone and counts afresh; cat keeps the
  // day within the window.
  ASSERT_EQ(bounce(report_for("bob@example.net")).status, 0);
  EXPECT_EQ(state(), "FANS cat@example.com 0 " + std::to_string(today()) +
                         "\nFANS bob@example.net 0 " + std::to_string(today()) + "\n");
}

// A probe that comes back after its member has left (UNSUBSCRIBE, or the
// operator) removes nothing more and closes the record.
TEST_F(Bounces, AProbeOfAMemberWhoHasLeftClosesTheRecord) {
  const std::string key = make_key();
  const std::int64_t sent_at = now() - 60;
  write_file(list_path("GATEWAY.BNC"), "FANS gus@example.org " + std::to_string(sent_at) + " " +
                                           std::to_string(today()) + "\n");
  const GatewayRun result =
      bounce(report_for("gus@example.org"),
             probe_address(hex_time(sent_at), probe_mac(key, "gus@example.org", sent_at)));
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(last_log_line().find("not on FANS any more"), std::string::npos) << last_log_line();
  EXPECT_EQ(state(), "");
  EXPECT_EQ(members(), kMembers);
  EXPECT_EQ(read_file(list_path("QUORIMAL.LOG")), std::nullopt);
}

// The owner's notice of a removal goes as every owner notice: one sendmail
// does not take is logged, and the removal, which a retry could no longer
// tell from a member who left, stands with its record closed.
TEST_F(Bounces, AnOwnerNoticeSendmailRefusedIsLoggedAndTheRemovalStands) {
  settings_.emplace_back("owner", "owner@example.org");
  const std::string key = make_key();
  const std::int64_t sent_at = now() - 60;
  write_file(list_path("GATEWAY.BNC"), "FANS bob@example.net " + std::to_string(sent_at) + " " +
                                           std::to_string(today()) + "\n");
  set_sendmail_status(75);
  const GatewayRun result =
      bounce(report_for("bob@example.net"),
             probe_address(hex_time(sent_at), probe_mac(key, "bob@example.net", sent_at)));
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(sendmail_calls(), 1);
  EXPECT_EQ(members().find("Bob@"), std::string::npos) << members();
  EXPECT_EQ(state(), "");
  EXPECT_NE(last_log_line().find("removed from FANS; the notice to the owner was not sent: "),
            std::string::npos)
      << last_log_line();
}

// What may pass keeps the report in the mail server's queue, and a retry
// counts it once: a probe that sendmail did not take is sent again, and the
// day is not counted twice. The probe goes out from the list's bounce
// address, the envelope sender of its posts (bounce_address, else
// NAME-bounces in the domain of from), whatever address the report came to.
TEST_F(Bounces, AProbeSendmailRefusedIsSentOnTheRetry) {
  write_file(list_path("GATEWAY.BNC"), "FANS bob@example.net 0 " + std::to_string(today() - 2) +
                                           "," + std::to_string(today() - 1) + "\n");
  set_sendmail_status(75);
  EXPECT_EQ(bounce(message_file("post_postfix_dsn.eml"), "Fans-Bounces@mx.example.org").status, 75);
  EXPECT_EQ(state(), "FANS bob@example.net 0 " + std::to_string(today() - 2) + "," +
                         std::to_string(today() - 1) + "," + std::to_string(today()) + "\n");
  EXPECT_EQ(sendmail_argv()[2].rfind("fans-bounces+probe-", 0), 0u) << sendmail_argv()[2];
  EXPECT_EQ(sendmail_argv()[2].substr(sendmail_argv()[2].find('@')), "@example.org");
  settings_.emplace_back("bounce_address", "owner-{list}@lists.example.org");
  EXPECT_EQ(bounce(message_file("post_postfix_dsn.eml")).status, 75);
  EXPECT_EQ(sendmail_argv()[2].rfind("owner-fans+probe-", 0), 0u) << sendmail_argv()[2];
  EXPECT_EQ(sendmail_argv()[2].substr(sendmail_argv()[2].find('@')), "@lists.example.org");
  // With neither, the probe's address is made from the address the report
  // came to.
  std::erase_if(settings_, [](const auto& setting) {
    return setting.first == "from" || setting.first == "bounce_address";
  });
  set_sendmail_status(0);
  EXPECT_EQ(bounce(message_file("post_postfix_dsn.eml"), "fans-bounces+x@lists.example.net").status,
            0);
  EXPECT_EQ(sendmail_calls(), 3);
  EXPECT_EQ(sendmail_argv()[2].rfind("fans-bounces+probe-", 0), 0u) << sendmail_argv()[2];
  EXPECT_EQ(sendmail_argv()[2].substr(sendmail_argv()[2].find('@')), "@lists.example.net");
  EXPECT_EQ(state().find("bob@example.net 0 "), std::string::npos) << state();
}

}  // namespace
}  // namespace gateway_test
