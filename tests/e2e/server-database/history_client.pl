#!/usr/bin/perl
# End-to-end: the parameter assistant's earlier jobs and their parameters through
# dovel-testhost --database, driven by SOAP::Lite. The history holds e2e-hist-1.pdf to
# e2e-hist-5.pdf (the newest last) of "Preflight@Standard PDF" by anna.
# Usage: history_client.pl PORT JOB-ID-OF-e2e-hist-2
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SoapTestClient qw(client str answer list);
use Test::More;

my ($port, $earlier) = @ARGV;
die "usage: $0 PORT JOB-ID\n" unless $port && $earlier;

sub int_member { SOAP::Data->name($_[0] => $_[1])->type('xsd:int') }
sub bool_member { SOAP::Data->name($_[0] => $_[1] ? 'true' : 'false')->type('xsd:boolean') }

my $filter = join "\n", 'KelSift-Preferences 1', 'Filter {',
    '  Criterion {', '    Attribute=1', '    RuleType=strr', '    Rule {', '      Operator=0',
    '      String=e2e-hist', '    }', '  }',
    '  Criterion {', '    Attribute=5', '    RuleType=dtir', '    Rule {', '      Operator=wthn',
    '      Interval=2', '      Unit=days', '    }', '  }', '}', '';

my $login = answer(client($port, 'anna', 'anna-demo'), 'CreateClientContext',
                   str(Application => 'perl-e2e'));
my $id = $login->{ClientContext}{ClientID};
my $soap = client($port);

sub previous {
    my ($skip, $max) = @_;
    my $answer = answer($soap, 'GetPreviousJobsKelTrackParameters', str(ClientID => $id),
                        str(Filter => $filter), int_member(SkipCount => $skip),
                        int_member(MaxResults => $max));
    is($answer->{MessageType}, 'GetPreviousJobsKelTrackParametersAnswer', 'list answered');
    return [map { $_->{fileName} } @{ list($answer->{JobList}) }];
}

my @newest = map { "e2e-hist-$_.pdf" } reverse 1 .. 5;
is_deeply(previous(0, 100), \@newest, 'matching jobs newest first');
is_deeply(previous(0, 1), \@newest, 'the first page is not cut at MaxResults');
is_deeply(previous(3, 0), [@newest[3, 4]], 'SkipCount 3, MaxResults 0: the rest');
is_deeply(previous(3, 3), [], 'SkipCount 3, MaxResults 3: nothing beyond');

my $live = answer($soap, 'GetPreviousSubmitParameters', str(ClientID => $id),
                  str(JobName => 'brochure-a4.pdf'), str(QueueName => 'Preflight@Standard PDF'));
is($live->{operatorName}, 'anna', 'live task found by names');
ok(scalar @{ list($live->{Groups}) }, 'its groups');

my $byId = answer($soap, 'GetJobKelTrackParameters', str(ClientID => $id),
                  str(JobID => $earlier), bool_member(WorkflowRemainder => 0));
is($byId->{operatorName}, 'anna', 'earlier job found by ID');
like($byId->{dateTime}, qr/^\d{4}-\d\d-\d\dT/, 'with its date');
is(scalar @{ list($byId->{Groups}) }, scalar @{ list($live->{Groups}) },
   'as many groups as the queue set has');

answer($soap, 'ReleaseClientContext', str(ClientID => $id));
done_testing();
