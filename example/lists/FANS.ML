dave@example.com
erin@example.net
