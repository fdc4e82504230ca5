#!/usr/bin/perl
# End-to-end: the job and queue operations of soap-testserver, driven by SOAP::Lite.
# Usage: jobs_client.pl PORT
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/../lib";
use SOAP::Lite;
use SoapTestClient qw(client str dict answer list strings);
use Test::More;

my $port = shift @ARGV or die "usage: $0 PORT\n";
my $UNKNOWN = '00000000-0000-4000-8000-000000000000';

sub login {
    my ($user, $password) = @_;
    my $a = answer(client($port, $user, $password), 'CreateClientContext', str(Application => 'perl-e2e'));
    return $a->{ClientContext}{ClientID};
}

sub job_ids { [map { $_->{JobID} } @{ $_[0] || [] }] }

my $alice = login('alice', 'alice-secret');
my $bob = login('bob', 'bob-secret');
my $carol = login('carol', 'carol-secret');
like($alice, qr/^[0-9a-f-]{36}$/, 'alice logged in');
my $soap = client($port);
my $id = sub { str(ClientID => $_[0]) };

# GetJobList
my $a = answer($soap, 'GetJobList', $id->($alice));
is($a->{MessageType}, 'JobListAnswer', 'GetJobList message type');
is_deeply(list($a->{Jobs}), ['10', '100', '9'], 'job IDs in byte order');
$a = answer($soap, 'GetJobList', $id->($alice), dict(JobFilter => strings(JobOwners => 'alice')));
is_deeply(list($a->{Jobs}), ['100', '9'], 'filter by owner');
$a = answer($soap, 'GetJobList', $id->($alice), dict(JobFilter => strings(JobIDList => '9', '10')));
is_deeply(list($a->{Jobs}), ['10', '9'], 'filter by job IDs');
$a = answer($soap, 'GetJobList', $id->($UNKNOWN), str(JobFilter => 'broken'));
is($a->{Error}, 1, 'a malformed filter answers 1 even for an unknown client');

# GetJobInfo
$a = answer($soap, 'GetJobInfo', $id->($alice), strings(JobLogIDList => '9', '9'),
            strings(JobRelationsIDList => '9'));
is($a->{MessageType}, 'JobInfoAnswer', 'GetJobInfo message type');
is_deeply(job_ids(list($a->{Jobs})), ['10', '100', '9'], 'job structs in order');
my ($flyer) = grep { $_->{JobID} eq '9' } @{ list($a->{Jobs}) };
is($flyer->{JobName}, 'Flyer <A&B>', 'job name with markup characters');
ok(!exists $flyer->{ParentJobID}, 'no ParentJobID for a top job');
is(scalar @{ list($a->{UpdatedLogInfo}) }, 1, 'one log for a repeated ID');
is(list(list($a->{UpdatedLogInfo})->[0]{JobLog})->[0]{JobLogStatus}, 'kStatusUndefined', 'milestone reads kStatusUndefined in GetJobInfo');
is(list($a->{UpdatedRelationsInfo})->[0]{JobID}, '9', 'relations of job 9');

# GetJobLog and GetJobRelations
$a = answer($soap, 'GetJobLog', $id->($alice));
is($a->{MessageType}, 'JobLogAnswer', 'GetJobLog message type');
is($a->{Error}, 204, 'worst per-job code');
is_deeply(job_ids(list($a->{Jobs})), ['100', '9'], 'logs of the jobs that have one');
$a = answer($soap, 'GetJobRelations', $id->($alice));
is($a->{MessageType}, 'JobRelationsAnswer', 'GetJobRelations message type');
is($a->{Error}, 2, 'worst relations code');
$a = answer($soap, 'GetJobRelations', $id->($alice), str(JobFilter => 'broken'));
ok(!defined $a, 'GetJobRelations answers no Answer for a malformed filter');

# Job control
my @cases = (
    ['PutJobOnHold', $alice, '9', 0], ['ReleaseJob', $alice, '9', 0],
    ['IncreasePriority', $alice, '100', 702], ['DecreasePriority', $alice, '9', 0],
    ['DeleteServerJob', $alice, '10', 900], ['AbortServerJob', $alice, '10', 900],
    ['PutJobOnHold', $alice, '4711', 203], ['IncreasePriority', $bob, '9', 600],
    ['AbortServerJob', $carol, '9', 600], ['ReleaseJob', $carol, '9', 600],
);
for my $case (@cases) {
    my ($operation, $client, $job, $code) = @$case;
    $a = answer($soap, $operation, $id->($client), str(JobID => $job));
    is($a->{MessageType}, "${operation}Answer", "$operation message type");
    is($a->{Error}, $code, "$operation on $job answers $code");
}
$a = answer($soap, 'DeleteServerJob', $id->($alice));
is($a->{Error}, 1, 'a missing JobID answers 1');

# Attention
$a = answer($soap, 'GetJobAttentionOptions', $id->($alice), dict(JobFilter => strings(JobIDList => '9')));
is($a->{MessageType}, 'GetJobAttentionOptionsAnswer', 'GetJobAttentionOptions message type');
is_deeply(list(list($a->{Jobs})->[0]{JobAttentionOptions}), ['Continue', 'Stop'], 'options of job 9');
$a = answer($soap, 'ExecuteJobAttentionOption', $id->($bob),
            dict(JobFilter => strings(JobIDList => '9', '10')),
            SOAP::Data->name(ExecuteJobAttentionOption => 'Continue')->type('xsd:string'));
is($a->{MessageType}, 'ExecuteJobAttentionOptionAnswer', 'ExecuteJobAttentionOption message type');
is_deeply([map { [$_->{JobID}, $_->{ExecuteAttentionOptionState}] } @{ list($a->{Jobs}) }],
          [['10', 900], ['9', 0]], 'execution states in job-ID order');

# Queues
$a = answer($soap, 'GetQueueList', $id->($alice));
is($a->{MessageType}, 'QueueListAnswer', 'GetQueueList message type');
is_deeply([map { $_->{QueueID} } @{ list($a->{Queues}) }], ['Open@Standard'], 'alice sees the open queue');
$a = answer($soap, 'GetQueueList', $id->($bob));
is_deeply([map { $_->{QueueID} } @{ list($a->{Queues}) }], ['Open@Standard', 'Plates@Standard'],
          'bob also sees the queue he is enabled for');
is(list($a->{Queues})->[1]{SubmitMode}, 'RunListAndAuxiliaryFiles', 'submit mode 2');
$a = answer($soap, 'GetQueueParameters', $id->($bob), str(QueueID => 'Plates@Standard'));
is($a->{MessageType}, 'QueueParametersAnswer', 'GetQueueParameters message type');
my @groups = @{ list($a->{QueueParameters}{Groups}) };
is_deeply([map { $_->{GroupID} } @groups], ['General', 'Color'], 'groups in order');
my %types = map { $_->{ParameterType} => $_ } map { @{ list($_->{GroupParameters}) } } @groups;
is(scalar keys %types, 11, 'every edit type is present');
is($types{Password}{ParameterValue}, 'pw-1', 'password values travel as they are');
is($types{MultipleItems}{ParameterArray}{ArrayID}, 'ScreenRows', 'multi-item array in full form');
$a = answer($soap, 'GetQueueParameters', $id->($alice), str(QueueID => 'Plates@Standard'));
ok(!exists $a->{QueueParameters} && !exists $a->{Error}, 'an invisible queue is as unknown');
$a = answer($soap, 'SortSeparationList', str(QueueID => 'Plates@Standard'),
            strings(JobSeparationList => 'Yellow', 'Black', 'Cyan'));
is_deeply(list($a->{SortedSeparationList}), ['Black', 'Cyan', 'Yellow'], 'sorted by the queue');
$a = answer($soap, 'SortSeparationList', str(QueueID => 'Nowhere'), strings(JobSeparationList => 'K'));
ok(!defined $a, 'no Answer for an unknown queue');

done_testing();
