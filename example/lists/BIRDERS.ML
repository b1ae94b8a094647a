bob@example.com
Carol@Example.NET
ann@example.org
